// Cleaning and screening of finished answers.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"

namespace {

constexpr qsizetype longestReply = 1200;
constexpr qsizetype shortestRatioDraft = 40;
constexpr qsizetype largestRatio = 3;

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Upper-cased, with punctuation and blanks (not line breaks) cut off both ends.
QString skipForm(const QString& text)
{
    const QString upper = text.toUpper();
    qsizetype begin = 0;
    qsizetype end = upper.size();
    auto cut = [&](QChar c) { return c.isPunct() || isBlank(c); };
    while (begin < end && cut(upper[begin]))
        ++begin;
    while (end > begin && cut(upper[end - 1]))
        --end;
    return upper.mid(begin, end - begin);
}

QString withoutPromptTags(QString text)
{
    for (const char* tag : {"<draft>", "</draft>", "<conversation>", "</conversation>"})
        text.remove(QLatin1String(tag));
    return text.trimmed();
}

} // namespace

QString TypingMonitor::normalized(const QString& text)
{
    QString spaced = text;
    spaced.replace(QChar(0x00A0), u' ');
    return spaced.simplified();
}

QString TypingMonitor::elapsedText(double seconds)
{
    return QString::asprintf("%.1fs", seconds);
}

TypingMonitor::Screened TypingMonitor::screen(SuggestionKind kind, const QString& source,
                                              const QString& rawFinal)
{
    Screened result;
    result.text = withoutPromptTags(rawFinal);
    const qsizetype length = Graphemes::count(result.text);
    if (kind == SuggestionKind::reply) {
        if (length > longestReply) {
            result.verdict = Screened::Verdict::rejected;
            result.reason =
                QStringLiteral("reply too long (") + QString::number(length) + QStringLiteral(" chars)");
        } else if (skipForm(result.text) == QStringLiteral("SKIP")) {
            result.verdict = Screened::Verdict::skip;
        }
        return result;
    }
    const qsizetype sourceLength = Graphemes::count(source); // as sent, untrimmed
    if (sourceLength >= shortestRatioDraft && length > largestRatio * sourceLength) {
        result.verdict = Screened::Verdict::rejected;
        result.reason = QString::number(length) + QStringLiteral(" chars for a ") +
                        QString::number(sourceLength) +
                        QStringLiteral("-char draft (answered instead of rewriting)");
    }
    return result;
}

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
        FileLog::log(stream->label + QStringLiteral(" rejected: ") + screened.reason);
        dropStream(stream, index,
                   QStringLiteral("Rejected: ") + stream->label + QStringLiteral(" went off script"));
        return;
    case Screened::Verdict::accepted:
        break;
    }

    const QString& text = screened.text;
    stream->final = text;
    stream->completedAt = now();
    stream->task.reset();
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
    else if (currentElement_)
        presentStreams(*currentElement_); // a prefetch that finished early opens the panel now

    if (panel_.isVisible() && settings_.d().get(Pref::debugAcceptOnce))
        autoAcceptIfAsked();
}

// Marks a stream as producing nothing usable; the suggestion ends when no stream is left.
void TypingMonitor::dropStream(const StreamRef& stream, int index, const QString& cardMessage)
{
    stream->failed = true;
    stream->task.reset();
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
