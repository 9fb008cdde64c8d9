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
    return withOpacity(primary(palette), 0.72);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.66);
}

namespace {

struct Colours {
    QColor window, text, base, alternateBase, button, highlight, link, linkVisited, disabledText;
    QColor light, midlight, mid, dark, shadow;
};

QPalette paletteOf(const Colours& c)
{
    QPalette result(c.button, c.window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? c.disabledText : c.text;
        result.setColor(group, QPalette::Window, c.window);
        result.setColor(group, QPalette::WindowText, text);
        result.setColor(group, QPalette::Base, c.base);
        result.setColor(group, QPalette::AlternateBase, c.alternateBase);
        result.setColor(group, QPalette::Text, text);
        result.setColor(group, QPalette::Button, c.button);
        result.setColor(group, QPalette::ButtonText, text);
        result.setColor(group, QPalette::BrightText, Qt::white);
        result.setColor(group, QPalette::ToolTipBase, c.base);
        result.setColor(group, QPalette::ToolTipText, c.text);
        result.setColor(group, QPalette::PlaceholderText, withOpacity(c.text, 0.66));
        result.setColor(group, QPalette::Highlight, group == QPalette::Disabled ? c.mid : c.highlight);
        result.setColor(group, QPalette::HighlightedText, Qt::white);
        result.setColor(group, QPalette::Link, c.link);
        result.setColor(group, QPalette::LinkVisited, c.linkVisited);
        result.setColor(group, QPalette::Light, c.light);
        result.setColor(group, QPalette::Midlight, c.midlight);
        result.setColor(group, QPalette::Mid, c.mid);
        result.setColor(group, QPalette::Dark, c.dark);
        result.setColor(group, QPalette::Shadow, c.shadow);
    }
    return result;
}

} // namespace

QPalette lightPalette()
{
    return paletteOf({QColor(246, 246, 248), QColor(29, 29, 31), QColor(255, 255, 255), QColor(240, 240, 243),
                      QColor(236, 236, 240), QColor(38, 99, 221), QColor(0, 86, 204), QColor(110, 60, 180),
                      QColor(140, 140, 146), QColor(255, 255, 255), QColor(242, 242, 245),
                      QColor(190, 190, 196), QColor(160, 160, 166), QColor(110, 110, 116)});
}

QPalette darkPalette()
{
    return paletteOf({QColor(44, 44, 48), QColor(242, 242, 247), QColor(30, 30, 33), QColor(52, 52, 56),
                      QColor(58, 58, 62), QColor(38, 99, 221), QColor(110, 170, 255), QColor(190, 150, 255),
                      QColor(130, 130, 136), QColor(84, 84, 90), QColor(70, 70, 75), QColor(40, 40, 44),
                      QColor(26, 26, 29), QColor(0, 0, 0)});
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
