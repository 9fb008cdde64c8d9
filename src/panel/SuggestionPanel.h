#pragma once

#include "panel/SuggestionCardData.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>

class SuggestionStackView;

// The floating window that holds the cards: frameless, above other windows, never focused and never
// activating the program, also when clicked. With a compositor it is translucent outside the
// cards; without one it is opaque and shaped to the cards by a mask.
class SuggestionPanel : public QWidget {
public:
    SuggestionPanel(bool translucent, std::function<void(int)> onAccept, std::function<void()> onDismiss);

    // Shows `cards` in a column `width` points wide; the window takes the height they need.
    void setContent(const QList<SuggestionCardData>& cards, int width);
    // Where the window rests (the end of the slide while it fades in).
    QPoint restingPosition() const;
    void moveTo(QPoint position);
    // Fades in over 0.18 s while sliding up 8 points into `position`.
    void fadeIn();
    void dismiss();

    SuggestionStackView* stack() const { return stack_; }
    bool isTranslucent() const { return translucent_; }

private:
    void updateMask();

    bool translucent_;
    SuggestionStackView* stack_;
    QPoint resting_;
    QParallelAnimationGroup fade_;
    QPropertyAnimation* opacity_;
    QPropertyAnimation* slide_;
};
