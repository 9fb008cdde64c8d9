// A recording SuggestionPanelController: the same header, no window and no key hook.
#include "RecordingPanel.h"

#include "panel/SuggestionPanelController.h"

class SuggestionPanel {}; // present while "on screen"

namespace RecordingPanel {

QStringList& calls()
{
    static QStringList list;
    return list;
}

QStringList callsStartingWith(const QString& prefix)
{
    QStringList found;
    for (const QString& call : calls()) {
        if (call.startsWith(prefix))
            found.append(call);
    }
    return found;
}

} // namespace RecordingPanel

using RecordingPanel::calls;

SuggestionPanelController::SuggestionPanelController(Desktop& desktop) : desktop_(desktop) {}
SuggestionPanelController::~SuggestionPanelController() = default;

void SuggestionPanelController::show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
                                     const AXElement& field)
{
    cards_ = cards;
    targetElement_ = field;
    lastAXFrame = fieldFrame;
    panel_ = std::make_unique<SuggestionPanel>();
    QStringList labels;
    for (const SuggestionCardData& card : cards)
        labels.append(card.label + (card.text ? u'=' + *card.text : QString()) + (card.isComplete ? u'*' : u' '));
    calls().append(QStringLiteral("show ") + labels.join(u'|'));
}

// Every call is recorded, also one to a hidden panel or a card that is not there: the monitor has
// no business making it, and a test that says nothing late reaches the panel must see it.
void SuggestionPanelController::updateCard(int index, const QString& text)
{
    calls().append(QStringLiteral("update %1 %2").arg(index).arg(text));
    if (!isVisible() || index < 0 || index >= cards_.size() || cards_[index].isComplete)
        return;
    cards_[index].text = text;
}

void SuggestionPanelController::finishCard(int index, const QString& text, const QString& elapsedText)
{
    calls().append(QStringLiteral("finish %1 %2 %3").arg(index).arg(text, elapsedText));
    if (!isVisible() || index < 0 || index >= cards_.size())
        return;
    cards_[index].text = text;
    cards_[index].isComplete = true;
    cards_[index].elapsedText = elapsedText;
}

void SuggestionPanelController::failCard(int index, const QString& message)
{
    calls().append(QStringLiteral("fail %1 %2").arg(index).arg(message));
    if (!isVisible() || index < 0 || index >= cards_.size())
        return;
    cards_[index].text = message;
    cards_[index].failed = true;
    cards_[index].isComplete = false;
}

void SuggestionPanelController::hide()
{
    if (panel_)
        calls().append(QStringLiteral("hide"));
    panel_.reset();
    cards_.clear();
    targetElement_.reset();
}

void SuggestionPanelController::retarget(const AXElement& field)
{
    if (targetElement_)
        targetElement_ = field;
}

void SuggestionPanelController::followFocus() {}

std::optional<int> SuggestionPanelController::firstCompleteIndex() const
{
    for (int i = 0; i < cards_.size(); ++i) {
        if (isCardAcceptable(i))
            return i;
    }
    return std::nullopt;
}

bool SuggestionPanelController::isCardAcceptable(int index) const
{
    if (index < 0 || index >= cards_.size())
        return false;
    const SuggestionCardData& card = cards_[index];
    return card.isComplete && !card.failed && card.text && !card.text->isEmpty();
}

void SuggestionPanelController::position(const QRectF&) { calls().append(QStringLiteral("position")); }

bool SuggestionPanelController::isVisible() const { return panel_ != nullptr; }
