#include "shell/AppIcon.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>

#include <map>

namespace {

// One size of an icon as the build drew it: raw pixels, so no image reader (and none of the image
// plugins it would load to choose one) is needed.
QPixmap drawnPixmap(const QString& name, int size)
{
    const QByteArray pixels =
        QResource(QStringLiteral(":/scrivlo/icons/%1-%2.argb32").arg(name).arg(size)).uncompressedData();
    if (pixels.size() != qsizetype(size) * size * 4)
        return {};
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), size, size,
                       QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(image.copy()); // fromImage() may share the bytes, which go with `pixels`
}

// The drawn pixmaps under the name the icon theme knows them by: Qt's own pixmap icons have no
// name, and a tray item without one sends pixels only.
class DrawnIconEngine final : public QIconEngine {
public:
    explicit DrawnIconEngine(const QString& name) : name_(name)
    {
        for (int size : {SCRIVLO_ICON_SIZES}) {
            const QPixmap pixmap = drawnPixmap(name, size);
            if (!pixmap.isNull())
                pixmaps_.emplace(size, pixmap);
        }
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    // The smallest drawn size that covers the request, scaled down when it is not exact.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (pixmaps_.empty() || size.isEmpty())
            return {};
        const int wanted = qMax(size.width(), size.height());
        auto fit = pixmaps_.lower_bound(wanted);
        const QPixmap& drawn = fit == pixmaps_.end() ? pixmaps_.rbegin()->second : fit->second;
        return drawn.size() == size ? drawn
                                    : drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state).size();
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto& [size, pixmap] : pixmaps_)
            sizes << pixmap.size();
        return sizes;
    }

    QString iconName() override { return name_; }
    bool isNull() override { return pixmaps_.empty(); }
    QString key() const override { return QStringLiteral("scrivlo-drawn"); }
    QIconEngine* clone() const override { return new DrawnIconEngine(*this); }

private:
    QString name_;
    std::map<int, QPixmap> pixmaps_;
};

} // namespace

QIcon appIcon()
{
    // One set of pixmaps shared by the tray and every window.
    static const QIcon icon = trayIcon(TrayStatus::State::ready);
    return icon;
}

QIcon trayIcon(TrayStatus::State state)
{
    return QIcon(new DrawnIconEngine(TrayStatus::iconName(state)));
}
