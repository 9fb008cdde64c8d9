#include "shell/AppIcon.h"

#include <QImage>
#include <QPixmap>
#include <QResource>

namespace {

// One size of the icon as the build drew it: raw pixels, so no image reader (and none of the image
// plugins it would load to choose one) is needed.
QPixmap drawnPixmap(int size)
{
    const QByteArray pixels =
        QResource(QStringLiteral(":/scrivlo/icons/scrivlo-%1.argb32").arg(size)).uncompressedData();
    if (pixels.size() != qsizetype(size) * size * 4)
        return {};
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), size, size,
                       QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(image.copy()); // fromImage() may share the bytes, which go with `pixels`
}

} // namespace

QIcon appIcon()
{
    // Drawn at build time from the SVG; one set of pixmaps shared by the tray and every window.
    static const QIcon icon = [] {
        QIcon drawn;
        for (int size : {SCRIVLO_ICON_SIZES})
            drawn.addPixmap(drawnPixmap(size));
        return drawn;
    }();
    return icon;
}
