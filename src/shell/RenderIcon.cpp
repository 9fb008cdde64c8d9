// Build tool: draws the SVG icon as square pixmaps, so the program itself needs no SVG renderer and
// no image reader (Qt's loads every image plugin it has to pick one), and the same pixmaps with the
// badge of each tray state (paused, working, error, update).
//   scrivlo-render-icon ICON.svg OUTPUT_FOLDER SIZE...  writes OUTPUT_FOLDER/scrivlo-SIZE.argb32 and
//   OUTPUT_FOLDER/scrivlo-BADGE-SIZE.argb32, SIZE x SIZE premultiplied ARGB32 pixels in this
//   machine's byte order, row after row; and each as OUTPUT_FOLDER/png/SIZE/NAME.png for the
//   icon theme.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cstdio>
#include <functional>

namespace {

struct Badge {
    const char* name;
    QColor fill;
    std::function<void(QPainter&)> mark; // drawn in a 16 x 16 box, in white
};

const Badge badges[] = {
    {"paused", QColor(0x6b, 0x72, 0x80),
     [](QPainter& p) {
         p.drawLine(QPointF(6, 4.5), QPointF(6, 11.5));
         p.drawLine(QPointF(10, 4.5), QPointF(10, 11.5));
     }},
    {"working", QColor(0x25, 0x63, 0xeb),
     [](QPainter& p) {
         for (double x : {4.0, 8.0, 12.0})
             p.drawPoint(QPointF(x, 8));
     }},
    {"error", QColor(0xd9, 0x30, 0x25),
     [](QPainter& p) {
         p.drawLine(QPointF(8, 3.8), QPointF(8, 9));
         p.drawPoint(QPointF(8, 12.2));
     }},
    {"update", QColor(0x2e, 0x9e, 0x44),
     [](QPainter& p) {
         p.drawLine(QPointF(8, 12), QPointF(8, 4.5));
         p.drawPolyline(QPolygonF({QPointF(4.8, 7.5), QPointF(8, 4.3), QPointF(11.2, 7.5)}));
     }},
};

// The badge sits in the lower right corner, over a ring of transparency so it reads on any panel.
void drawBadge(QImage& image, const Badge& badge)
{
    const double size = image.width();
    const double diameter = size * 0.56;
    const QRectF box(size - diameter, size - diameter, diameter, diameter);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const double ring = qMax(1.0, size / 24);
    painter.drawEllipse(box.adjusted(-ring, -ring, ring, ring));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(badge.fill);
    painter.drawEllipse(box);
    painter.translate(box.topLeft());
    painter.scale(diameter / 16, diameter / 16);
    painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    badge.mark(painter);
}

bool write(const QImage& image, const QString& folder, const QString& name)
{
    const int size = image.width();
    const QString raw = folder + QStringLiteral("/%1-%2.argb32").arg(name).arg(size);
    QFile file(raw);
    const qint64 bytes = image.sizeInBytes();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(image.constBits()), bytes) != bytes || !file.flush()) {
        std::fprintf(stderr, "scrivlo-render-icon: cannot write %s\n", qPrintable(raw));
        return false;
    }
    const QString pngFolder = folder + QStringLiteral("/png/%1").arg(size);
    const QString png = pngFolder + QStringLiteral("/%1.png").arg(name);
    if (!QDir().mkpath(pngFolder) || !image.save(png, "PNG")) {
        std::fprintf(stderr, "scrivlo-render-icon: cannot write %s\n", qPrintable(png));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: scrivlo-render-icon ICON.svg OUTPUT_FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "scrivlo-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0) {
            std::fprintf(stderr, "scrivlo-render-icon: %s is no size\n", argv[i]);
            return 1;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        if (!write(image, folder, QStringLiteral("scrivlo")))
            return 1;
        for (const Badge& badge : badges) {
            QImage badged = image.copy();
            drawBadge(badged, badge);
            if (!write(badged, folder, QStringLiteral("scrivlo-") + QString::fromLatin1(badge.name)))
                return 1;
        }
    }
    return 0;
}
