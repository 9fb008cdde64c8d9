#include "support/RecordingPanel.h"

QStringList& RecordingPanel::calls()
{
    static QStringList list;
    return list;
}

QStringList RecordingPanel::callsStartingWith(const QString& prefix)
{
    QStringList found;
    for (const QString& call : calls()) {
        if (call.startsWith(prefix))
            found.append(call);
    }
    return found;
}

void RecordingPanel::accept(int index) const
{
    if (accept_)
        accept_(index);
}

void RecordingPanel::dismiss() const
{
    if (dismiss_)
        dismiss_();
}

void RecordingPanel::setHandlers(std::function<void(int index)> accept, std::function<void()> dismiss)
{
    accept_ = std::move(accept);
    dismiss_ = std::move(dismiss);
}

void RecordingPanel::show(const QList<SuggestionCardData>& cards, const QRectF& fieldFrame,
                          const AXElement& field)
{
    cards_ = cards;
    fieldFrame_ = fieldFrame;
    targetElement_ = field;
    visible_ = true;
    QStringList labels;
    for (const SuggestionCardData& card : cards)
        labels.append(card.label + (card.text ? u'=' + *card.text : QString()) +
                      (card.isComplete ? u'*' : u' '));
    calls().append(QStringLiteral("show ") + labels.join(u'|'));
}

// Every call is recorded, also one to a hidden panel or a card that is not there: the monitor has
// no business making it, and a test that says nothing late reaches the panel must see it.
void RecordingPanel::updateCard(int index, const QString& text)
{
    calls().append(QStringLiteral("update %1 %2").arg(index).arg(text));
    if (!visible_ || index < 0 || index >= cards_.size() || cards_[index].isComplete)
        return;
    cards_[index].text = text;
}

void RecordingPanel::finishCard(int index, const QString& text, const QString& elapsedText)
{
    calls().append(QStringLiteral("finish %1 %2 %3").arg(index).arg(text, elapsedText));
    if (!visible_ || index < 0 || index >= cards_.size())
        return;
    cards_[index].text = text;
    cards_[index].isComplete = true;
    cards_[index].elapsedText = elapsedText;
}

void RecordingPanel::failCard(int index, const QString& message)
{
    calls().append(QStringLiteral("fail %1 %2").arg(index).arg(message));
    if (!visible_ || index < 0 || index >= cards_.size())
        return;
    cards_[index].text = message;
    cards_[index].failed = true;
    cards_[index].isComplete = false;
}

void RecordingPanel::hide()
{
    if (visible_)
        calls().append(QStringLiteral("hide"));
    visible_ = false;
    cards_.clear();
    targetElement_.reset();
}

void RecordingPanel::retarget(const AXElement& field)
{
    if (targetElement_)
        targetElement_ = field;
}

void RecordingPanel::position(const QRectF& fieldFrame)
{
    fieldFrame_ = fieldFrame;
    calls().append(QStringLiteral("position"));
}
