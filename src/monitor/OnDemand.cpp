// Suggestions when the user asks for them, and pauses of them.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"

void TypingMonitor::pauseSuggestions(std::optional<double> seconds)
{
    pause_ =
        SuggestionPause{seconds ? std::optional(now().addMSecs(qRound64(*seconds * 1000))) : std::nullopt};
    // What was waiting or running is dropped: after the pause only a new edit, a new message or
    // the user's ask brings a card.
    cancelStreams();
    panel_.hide();
    lastChangeAt_.reset();
    lastRequestedSource_.reset();
    FileLog::log(seconds ? QStringLiteral("suggestions paused for %1 s").arg(qRound64(*seconds))
                         : QStringLiteral("suggestions paused until resumed"));
    if (pauseChanged_)
        pauseChanged_();
}

void TypingMonitor::resumeSuggestions()
{
    if (pause_)
        endPause(QStringLiteral("suggestions resumed"));
}

void TypingMonitor::endPause(const QString& why)
{
    pause_.reset();
    FileLog::log(why);
    if (pauseChanged_)
        pauseChanged_();
}

bool TypingMonitor::pausedNow()
{
    if (!pause_)
        return false;
    if (pause_->end && now() >= *pause_->end) {
        endPause(QStringLiteral("suggestions resumed: the pause is over"));
        return false;
    }
    return true;
}

void TypingMonitor::suggestNow()
{
    if (pausedNow() || !settings_.d().get(Pref::enabled)) {
        FileLog::log(QStringLiteral("suggest now: suggestions are paused or switched off"));
        return;
    }
    tick(); // the focus and the value as they are now
    const std::optional<AXElement> el = ax_.focusedElement();
    if (!el || field_.element != el || field_.isBrowserUI || !field_.isChatApp || !ax_.isTextElement(*el)) {
        FileLog::log(QStringLiteral("suggest now: no chat message box has the focus"));
        return;
    }
    const std::optional<QString> value = ax_.attribute<QString>(*el, QStringLiteral("AXValue"));
    if (!value) {
        FileLog::log(QStringLiteral("suggest now: the message box cannot be read"));
        return;
    }
    if (ax_.showsNoText(*el, *value))
        replyNow(*el);
    else
        rewriteNow(*el, *value);
}

void TypingMonitor::rewriteNow(const AXElement& element, const QString& value)
{
    if (Graphemes::count(value) > settings_.d().get(Pref::maxChars)) {
        FileLog::log(QStringLiteral("suggest now: the draft is longer than maxChars"));
        return;
    }
    lastText_ = value;
    lastChangeAt_.reset(); // asked for: nothing waits any more
    // A prefetch of this very draft is running or done: show it.
    if (streamSource_ == value && streamKind_ == SuggestionKind::rewrite && !streams_.isEmpty()) {
        if (!panel_.isVisible())
            presentStreams(element);
        return;
    }
    cancelStreams();
    panel_.hide();
    FileLog::log(QStringLiteral("suggest now: rewrite"));
    startStreams(value, element, true, SuggestionKind::rewrite);
}

void TypingMonitor::replyNow(const AXElement& element)
{
    const std::optional<ChatConversation> conversation = chat_.extract(element);
    if (!conversation || conversation->text.isEmpty()) {
        FileLog::log(QStringLiteral("suggest now: no conversation to reply to"));
        return;
    }
    reply_.draftAsked(*conversation, now());
    cancelStreams();
    panel_.hide();
    FileLog::log(QStringLiteral("suggest now: drafting reply (") +
                 QString::number(Graphemes::count(conversation->text)) + QStringLiteral(" chars)"));
    startStreams(conversation->text, element, true, SuggestionKind::reply);
}
