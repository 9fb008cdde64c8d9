#pragma once

#include "panel/SuggestionCardData.h"
#include "platform/Accessibility.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

// The cards as the typing monitor drives them: the floating panel on screen
// (SuggestionPanelController), or a recording stand-in in tests. Main thread only.
class CardPanel {
public:
    virtual ~CardPanel() = default;

    // What taking card `index` (Tab, a card's button) and dismissing (Esc, a close button) do.
    virtual void setHandlers(std::function<void(int index)> accept, std::function<void()> dismiss) = 0;

    virtual void show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
                      const AXElement& field) = 0;
    virtual void updateCard(int index, const QString& text) = 0;
    virtual void finishCard(int index, const QString& text, const QString& elapsedText) = 0;
    virtual void failCard(int index, const QString& message) = 0;
    virtual void hide() = 0;
    // The field the panel was shown for was rebuilt by its application as `field`: the cards go there now.
    virtual void retarget(const AXElement& field) = 0;
    // Takes Tab / Esc again, or no more, as keyboard focus has come to or left the field's window;
    // the monitor calls it on every poll.
    virtual void followFocus() = 0;
    // The field moved to `fieldFrame` (accessibility space): the panel goes with it.
    virtual void position(const QRectF& fieldFrame) = 0;
    virtual bool isVisible() const = 0;

    virtual const QList<SuggestionCardData>& cards() const = 0;
    virtual const std::optional<AXElement>& targetElement() const = 0;

    // A card can be taken once it is complete with text of its own.
    static bool isAcceptable(const SuggestionCardData& card)
    {
        return card.isComplete && !card.failed && card.text && !card.text->isEmpty();
    }
    bool isCardAcceptable(int index) const
    {
        return index >= 0 && index < cards().size() && isAcceptable(cards()[index]);
    }
    std::optional<int> firstCompleteIndex() const
    {
        for (int i = 0; i < cards().size(); ++i)
            if (isAcceptable(cards()[i]))
                return i;
        return std::nullopt;
    }
};
