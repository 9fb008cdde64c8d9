// Taking a card, dismissing the panel, and the one-shot automatic acceptance.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "monitor/ChoiceStats.h"
#include "monitor/Normalized.h"

namespace {

constexpr double autoAcceptDelay = 0.6;

} // namespace

void TypingMonitor::accept(int index)
{
    const std::optional<AXElement> target = panel_.targetElement();
    if (!target || !panel_.isCardAcceptable(index))
        return;
    const std::optional<QString> card = panel_.cards().at(index).text;
    if (!card)
        return;
    const QString text = *card;

    // The box may have changed since the last poll, or in a way its value did not show: a card is
    // only ever taken over the text it was drafted for.
    if (!boxHoldsSource(*target)) {
        FileLog::log(QStringLiteral("accept blocked: the message box changed since the suggestion"));
        panel_.hide();
        cancelStreams();
        return;
    }

    // A reply belongs to the conversation it was drafted from: refuse it after a chat switch.
    if (streamKind_ == SuggestionKind::reply && reply_.hasConversation()) {
        const std::optional<ChatConversation> conversation = chat_.extract(*target);
        if (const auto kept = conversation ? reply_.switchedChat(conversation->text) : std::nullopt) {
            FileLog::log(QStringLiteral("accept blocked: only ") + QString::number(*kept) +
                         QStringLiteral("% conversation overlap (chat switch)"));
            panel_.hide();
            cancelStreams();
            return;
        }
    }

    if (index < streams_.size()) {
        QList<ChoiceStats::Competitor> competitors;
        for (int i = 0; i < streams_.size(); ++i) {
            if (i != index)
                competitors.append({streams_[i]->model, streams_[i]->secondsTaken()});
        }
        ChoiceStats::shared().record(streams_[index]->model, streams_[index]->secondsTaken(), competitors);
    }

    panel_.hide();
    cancelStreams();
    // Remembered before the insertion, so the ticks that see it do not take it for a new draft.
    lastInsertedText_ = text;
    lastInsertAt_ = now();
    lastRequestedSource_ = text;
    lastText_ = text;
    lastChangeAt_.reset();
    ax_.insert(text, *target);
}

// A rewrite answers the draft, a reply the empty box. A box that cannot be read is not judged.
bool TypingMonitor::boxHoldsSource(const AXElement& target)
{
    const std::optional<QString> value = ax_.attribute<QString>(target, QStringLiteral("AXValue"));
    if (!value)
        return true;
    if (streamKind_ == SuggestionKind::reply)
        return ax_.showsNoText(target, *value);
    return streamSource_ && normalized(*value) == normalized(*streamSource_);
}

void TypingMonitor::dismiss()
{
    reply_.dismiss();
    cancelStreams();
    panel_.hide();
}

void TypingMonitor::autoAcceptIfAsked()
{
    const bool running = std::any_of(streams_.begin(), streams_.end(), [](const StreamRef& stream) {
        return !stream->final && !stream->failed;
    });
    if (running)
        return;
    const std::optional<int> index = panel_.firstCompleteIndex();
    if (!index)
        return;
    settings_.d().set(Pref::debugAcceptOnce, false);
    FileLog::log(QStringLiteral("debug: auto-accepting card ") + QString::number(*index));
    const int chosen = *index;
    postToMain([this, chosen] { accept(chosen); }, autoAcceptDelay);
}
