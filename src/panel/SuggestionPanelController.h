#pragma once

#include "panel/SuggestionCardData.h"
#include "platform/Desktop.h"

#include <QList>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class SuggestionPanel; // the floating window, created on first use

// Shows the suggestion cards in a floating window just above the field the user types in, and
// takes plain Tab / Esc while it is on screen. Everything runs on the main thread.
class SuggestionPanelController {
public:
    explicit SuggestionPanelController(Desktop& desktop);
    ~SuggestionPanelController();

    std::function<void(int index)> onAcceptCard;
    std::function<void()> onDismiss;

    void show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame, const AXElement& field);
    void updateCard(int index, const QString& text);
    void finishCard(int index, const QString& text, const QString& elapsedText);
    void failCard(int index, const QString& message);
    void hide();

    std::optional<int> firstCompleteIndex() const;
    bool isCardAcceptable(int index) const;
    // Moves the panel against the field's frame (accessibility space); the monitor calls it when the
    // field moves, after storing the frame in lastAXFrame.
    void position(const QRectF& fieldFrame);
    bool isVisible() const;

    const QList<SuggestionCardData>& cards() const { return cards_; }
    const std::optional<AXElement>& targetElement() const { return targetElement_; }
    QRectF lastAXFrame;

private:
    Desktop& desktop_;
    QList<SuggestionCardData> cards_;
    std::optional<AXElement> targetElement_;
    std::unique_ptr<SuggestionPanel> panel_;
    double width_ = 420;
};
