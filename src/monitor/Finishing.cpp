// A stream's end: its screened answer on the card, or a card that failed.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"
#include "monitor/Screening.h"

void TypingMonitor::handleCompletion(const StreamRef& stream, int index, const QString& source,
                                     SuggestionKind kind, const QString& rawFinal)
{
    if (!isCurrent(stream, source))
        return;
    const Screened screened = screen(kind, source, rawFinal);
    switch (screened.verdict) {
    case Screened::Verdict::skip:
        FileLog::log(stream->label + QStringLiteral(": no reply needed (SKIP)"));
        dropStream(stream, index, stream->label + QStringLiteral(": no reply needed"));
        return;
    case Screened::Verdict::rejected:
        reject(stream, index, screened.reason);
        return;
    case Screened::Verdict::accepted:
        break;
    }

    const QString& text = screened.text;
    stream->final = text;
    stream->completedAt = now();
    stream->task.reset();
    activity_.failure.clear(); // the service answers again
    reportActivity();
    const double elapsed = *stream->secondsTaken();
    FileLog::log(stream->label + QStringLiteral(" complete (") + QString::number(Graphemes::count(text)) +
                 QStringLiteral(" chars, ") + QString::asprintf("%.2f", elapsed) + QStringLiteral("s)"));

    // A single rewrite that changes nothing is not worth a card; the finished stream stays listed
    // so the same draft is not requested again.
    if (kind == SuggestionKind::rewrite && streams_.size() == 1 &&
        (text.isEmpty() || text == source.trimmed())) {
        FileLog::log(QStringLiteral("suggestion identical to draft, skipping"));
        panel_.hide();
        streamSource_.reset();
        return;
    }

    if (panel_.isVisible())
        panel_.finishCard(index, text, elapsedText(elapsed));
    else if (field_.element)
        presentStreams(*field_.element); // a prefetch that finished early opens the panel now

    if (panel_.isVisible() && settings_.d().get(Pref::debugAcceptOnce))
        autoAcceptIfAsked();
}

void TypingMonitor::streamRejected(const StreamRef& stream, int index, const QString& source,
                                   const QString& reason)
{
    if (isCurrent(stream, source))
        reject(stream, index, reason);
}

void TypingMonitor::reject(const StreamRef& stream, int index, const QString& reason)
{
    FileLog::log(stream->label + QStringLiteral(" rejected: ") + reason);
    dropStream(stream, index,
               QStringLiteral("Rejected: ") + stream->label + QStringLiteral(" went off script"));
}

// Marks a stream as producing nothing usable; the suggestion ends when no stream is left.
void TypingMonitor::dropStream(const StreamRef& stream, int index, const QString& cardMessage)
{
    stream->failed = true;
    stream->task.reset();
    reportActivity();
    if (allStreamsFailed()) {
        panel_.hide();
        streamSource_.reset();
    } else if (panel_.isVisible()) {
        panel_.failCard(index, cardMessage);
    }
}

bool TypingMonitor::allStreamsFailed() const
{
    return std::all_of(streams_.begin(), streams_.end(), [](const StreamRef& s) { return s->failed; });
}
