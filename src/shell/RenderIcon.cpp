// Build tool: draws the SVG icon as square pixmaps, so the program itself needs no SVG renderer and
// no image reader (Qt's loads every image plugin it has to pick one).
//   scrivlo-render-icon ICON.svg OUTPUT_FOLDER SIZE...  writes OUTPUT_FOLDER/scrivlo-SIZE.argb32,
//   SIZE x SIZE premultiplied ARGB32 pixels in this machine's byte order, row after row

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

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
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        const QString path = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/scrivlo-%1.argb32").arg(size);
        QFile file(path);
        const qint64 bytes = image.sizeInBytes();
        if (size <= 0 || !file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(image.constBits()), bytes) != bytes || !file.flush()) {
            std::fprintf(stderr, "scrivlo-render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
