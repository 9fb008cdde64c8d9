#include "panel/SuggestionStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>

#include <algorithm>

namespace SuggestionStyle {

namespace {

QColor rgb(double r, double g, double b, double brighten)
{
    auto channel = [brighten](double v) { return std::clamp(v + brighten, 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(r)), float(channel(g)), float(channel(b)));
}

// A four-pointed sparkle with concave sides.
QPainterPath sparkle(QPointF centre, double radius)
{
    QPainterPath path;
    const double k = radius * 0.18;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + k, centre.y() - k, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + k, centre.y() + k, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - k, centre.y() + k, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - k, centre.y() - k, centre.x(), centre.y() - radius);
    return path;
}

QPainterPath strokedLine(const QPolygonF& points, double width)
{
    QPainterPath line;
    line.addPolygon(points);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}

// Each icon is drawn in a unit square and scaled to its box.
QPainterPath unitPath(const QString& name)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (name == QLatin1String("wand.and.stars")) {
        path.addPath(strokedLine({QPointF(0.1, 0.9), QPointF(0.58, 0.42)}, 0.15));
        path.addPath(sparkle(QPointF(0.73, 0.25), 0.23));
        path.addPath(sparkle(QPointF(0.3, 0.2), 0.12));
        path.addPath(sparkle(QPointF(0.86, 0.7), 0.11));
    } else if (name == QLatin1String("bolt.fill")) {
        path.addPolygon(
            QPolygonF({QPointF(0.66, 0.0), QPointF(0.06, 0.58), QPointF(0.46, 0.58), QPointF(0.34, 1.0),
                       QPointF(0.94, 0.4), QPointF(0.54, 0.4), QPointF(0.66, 0.0)}));
    } else if (name == QLatin1String("checkmark")) {
        path.addPath(strokedLine({QPointF(0.1, 0.54), QPointF(0.38, 0.82), QPointF(0.9, 0.16)}, 0.17));
    } else if (name == QLatin1String("xmark")) {
        path.addPath(strokedLine({QPointF(0.34, 0.34), QPointF(0.66, 0.66)}, 0.1));
        path.addPath(strokedLine({QPointF(0.66, 0.34), QPointF(0.34, 0.66)}, 0.1));
    }
    return path;
}

} // namespace

QLinearGradient aiGradient(double brighten)
{
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0.0, rgb(0.3, 0.45, 1.0, brighten));
    gradient.setColorAt(0.5, rgb(0.62, 0.36, 0.98, brighten));
    gradient.setColorAt(1.0, rgb(0.96, 0.4, 0.62, brighten));
    return gradient;
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.3);
}

QFont font(double points, QFont::Weight weight, bool rounded)
{
    QFont result = QApplication::font();
    if (rounded) {
        QStringList families{QStringLiteral("Nunito"), QStringLiteral("Varela Round"),
                             QStringLiteral("M PLUS Rounded 1c")};
        families.append(result.families().isEmpty() ? QStringList{result.family()} : result.families());
        result.setFamilies(families);
    }
    // Sizes are device-independent pixels; a point size keeps the halves (13.5, 10.5) that a pixel size
    // rounds away.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    result.setPointSizeF(points * 72.0 / dpi);
    result.setWeight(weight);
    return result;
}

QSizeF symbolSize(const QString& name, double points)
{
    if (name == QLatin1String("bolt.fill"))
        return {points * 0.72, points * 1.05};
    if (name == QLatin1String("checkmark"))
        return {points * 0.95, points * 0.85};
    if (name == QLatin1String("wand.and.stars"))
        return {points * 1.15, points * 1.1};
    return {points, points}; // the circled marks
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QBrush& brush)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QTransform toBox;
    toBox.translate(box.x(), box.y());
    toBox.scale(box.width(), box.height());
    if (name == QLatin1String("xmark.circle.fill")) {
        // Hierarchical: the disc in a light tier of the colour, the mark at full strength.
        painter.setOpacity(painter.opacity() * 0.35);
        painter.setBrush(brush);
        painter.drawEllipse(box);
        painter.setOpacity(painter.opacity() / 0.35);
        painter.fillPath(toBox.map(unitPath(QStringLiteral("xmark"))), brush);
    } else {
        painter.fillPath(toBox.map(unitPath(name)), brush);
    }
    painter.restore();
}

} // namespace SuggestionStyle
