#pragma once

#include "panel/SuggestionCardData.h"

#include <QImage>
#include <QList>
#include <QPalette>
#include <QString>

// The card states side by side, for screenshots (`scrivlo panel-demo --screenshots`, the widget
// tests' artefacts and the README pictures).
class SuggestionStackView;

namespace CardGallery {

struct Scene {
    QString name; // file name without extension
    QList<SuggestionCardData> cards;
};

QList<Scene> scenes();
QPalette lightPalette();
QPalette darkPalette();

// Lays `stack` out with `cards` at `width` points in `colours`, as the panel shows it, and draws it
// at `scale` device pixels per point (transparent outside the cards).
QImage draw(SuggestionStackView& stack, const QList<SuggestionCardData>& cards, const QPalette& colours,
            int width, double scale);

// Writes NAME-light.png and NAME-dark.png for every scene into `folder`, drawn `width` points wide
// at `scale` device pixels per point. Returns the files written.
QStringList writeScreenshots(const QString& folder, int width = 460, double scale = 2.0);

} // namespace CardGallery
