// The icon the program draws from its built-in pixmaps, against the SVG it was drawn from. Its own
// executable: whether an image plugin got loaded is a question about the whole process.
#include "shell/AppIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

QImage drawnFromSvg(int size)
{
    QSvgRenderer renderer(QStringLiteral(SCRIVLO_SOURCE_DIR "/data/scrivlo.svg"));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

bool anyImagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

TEST(AppIconTest, EverySizeIsTheSvgDrawnWithoutAnImagePlugin)
{
    const QIcon icon = appIcon();
    EXPECT_FALSE(anyImagePluginLoaded());
    const QList<QSize> expected{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}};
    ASSERT_EQ(icon.availableSizes(), expected);
    for (const QSize& size : expected) {
        const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(shown, drawnFromSvg(size.width())) << size.width();
    }
}

// Each tray state is the same drawing with its own badge in the lower right corner, under the name
// the icon theme knows it by.
TEST(AppIconTest, EachStateIsTheIconWithItsOwnBadge)
{
    using TrayStatus::State;
    EXPECT_EQ(appIcon().name(), QStringLiteral("scrivlo"));
    QList<QImage> corners;
    for (State state : {State::paused, State::working, State::error, State::updateReady}) {
        const QIcon icon = trayIcon(state);
        SCOPED_TRACE(icon.name().toStdString());
        EXPECT_EQ(icon.name(), TrayStatus::iconName(state));
        ASSERT_EQ(icon.availableSizes(), appIcon().availableSizes());
        for (const QSize& size : icon.availableSizes()) {
            const QImage badged =
                icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage plain = drawnFromSvg(size.width());
            const int half = size.width() * 3 / 8; // the badge covers a little more than the lower right half
            EXPECT_EQ(badged.copy(0, 0, size.width(), half), plain.copy(0, 0, size.width(), half))
                << size.width();
            EXPECT_NE(badged.copy(half, half, size.width() - half, size.width() - half),
                      plain.copy(half, half, size.width() - half, size.width() - half))
                << size.width();
        }
        corners << icon.pixmap(QSize(32, 32)).toImage().copy(16, 16, 16, 16);
    }
    for (int i = 0; i < corners.size(); ++i)
        for (int j = i + 1; j < corners.size(); ++j)
            EXPECT_NE(corners[i], corners[j]) << "states " << i << " and " << j << " look alike";
}
