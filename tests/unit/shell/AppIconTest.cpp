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
