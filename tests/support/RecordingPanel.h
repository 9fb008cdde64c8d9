#pragma once

#include "panel/CardPanel.h"

#include <QStringList>

// The cards of the monitor's unit tests: recorded instead of drawn, no window and no key hook.
// Calls read "show Suggested rewrite|…", "update 0 Hi", "finish 0 Hi 1.3s", "fail 1 Couldn't reach …",
// "hide" (only hides of a visible panel), "position". Card calls are recorded even when the panel
// is hidden. The record is shared by every instance, so a test reads it without holding one.
class RecordingPanel final : public CardPanel {
public:
    static QStringList& calls();
    // Calls that start with `prefix`.
    static QStringList callsStartingWith(const QString& prefix);

    // A user taking card `index`, or dismissing the panel.
    void accept(int index) const;
    void dismiss() const;
    // The field frame of the last show or position.
    const QRectF& fieldFrame() const { return fieldFrame_; }

    void setHandlers(std::function<void(int index)> accept, std::function<void()> dismiss) override;
    void show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
              const AXElement& field) override;
    void updateCard(int index, const QString& text) override;
    void finishCard(int index, const QString& text, const QString& elapsedText) override;
    void failCard(int index, const QString& message) override;
    void hide() override;
    void retarget(const AXElement& field) override;
    void followFocus() override {}
    void position(const QRectF& fieldFrame) override;
    bool isVisible() const override { return visible_; }
    const QList<SuggestionCardData>& cards() const override { return cards_; }
    const std::optional<AXElement>& targetElement() const override { return targetElement_; }

private:
    std::function<void(int)> accept_;
    std::function<void()> dismiss_;
    QList<SuggestionCardData> cards_;
    std::optional<AXElement> targetElement_;
    QRectF fieldFrame_;
    bool visible_ = false;
};
