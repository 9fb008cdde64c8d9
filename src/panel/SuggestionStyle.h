#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// The look shared by the card views: the blue–violet–pink gradient, the label colours derived from
// the palette (so cards read in light and dark themes), fonts sized in points, and the small icons
// the cards use, painted as vectors so they are crisp at any device pixel ratio.
namespace SuggestionStyle {

// Runs from the top-left to the bottom-right corner of whatever it fills. `brighten` raises every
// colour component (0.08 for a hovered accept button).
QLinearGradient aiGradient(double brighten = 0);

// The label tones over the palette's window colour. Secondary and tertiary stay at 4.5:1 or more
// against the card and its key caps in both palettes below: every text on a card reads.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor withOpacity(QColor color, double opacity);

// The program's palettes, for every window and card: light and dark.
QPalette lightPalette();
QPalette darkPalette();

// The system font at `points` (device-independent pixels), with a weight; `rounded` prefers a
// rounded family when one is installed.
QFont font(double points, QFont::Weight weight = QFont::Normal, bool rounded = false);

// Icons by the names the cards use: "wand.and.stars", "bolt.fill", "xmark.circle.fill", "checkmark".
QSizeF symbolSize(const QString& name, double points);
void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QBrush& brush);

} // namespace SuggestionStyle
