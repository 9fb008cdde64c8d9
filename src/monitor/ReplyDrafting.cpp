// Drafting a reply when the message box of a chat is empty.
#include "monitor/TypingMonitor.h"

#include "core/FileLog.h"
#include "core/Graphemes.h"
#include "monitor/Overlap.h"

#include <QStringList>

namespace {

constexpr double readInterval = 0.4;
constexpr double sameConversationRetry = 1.0;
constexpr double minorChangeOverlap = 0.85;
constexpr double churnOverlap = 0.5;
constexpr double churnWait = 0.8;
constexpr qsizetype ownMessagePrefix = 24;

// Share of `reference` (distinct lines) that is still among `lines`; 0 without a reference.
double overlapOf(const QStringList& lines, const QSet<QString>& reference)
{
    return reference.isEmpty() ? 0 : double(linesStillThere(lines, reference)) / double(reference.size());
}

} // namespace

void TypingMonitor::assistantTick(const AXElement& element)
{
    if (secondsSince(lastContextAt_) < readInterval)
        return;
    lastContextAt_ = now();

    const auto conversation = chat_.extract(element);
    if (!conversation || conversation->text.isEmpty())
        return;
    const QString& text = conversation->text;
    const qint64 hash = conversation->hash;
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    const std::optional<QString> lastLine =
        lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.last());

    if (dismissedHash_ == hash)
        return;

    if (lastDraftedHash_ == hash) {
        // On screen, running, or ended without a usable answer: leave it.
        if (panel_.isVisible() || !streams_.isEmpty())
            return;
        if (secondsSince(lastDraftStartAt_) <= sameConversationRetry)
            return;
    } else {
        const double overlap = overlapOf(lines, replyContextLines_);
        // A small change above the newest message: the suggestion keeps its place.
        if (overlap >= minorChangeOverlap && lastLine == replyContextLastLine_ &&
            (panel_.isVisible() || !streams_.isEmpty())) {
            lastDraftedHash_ = hash;
            replyContextLines_ = QSet<QString>(lines.begin(), lines.end());
            return;
        }
        // The conversation now ends with the reply the user took and sent. It is also marked as
        // dismissed: otherwise the same-conversation retry would answer it a second later.
        if (lastInsertedText_ && lastLine &&
            lastLine->contains(Graphemes::prefix(*lastInsertedText_, ownMessagePrefix))) {
            lastDraftedHash_ = hash;
            dismissedHash_ = hash;
            replyContextLines_ = QSet<QString>(lines.begin(), lines.end());
            replyContextLastLine_ = lastLine;
            return;
        }
        if (overlap >= churnOverlap && secondsSince(lastDraftStartAt_) < churnWait)
            return;
    }

    cancelStreams();
    lastDraftedHash_ = hash;
    lastDraftStartAt_ = now();
    dismissedHash_.reset();
    replyContextLines_ = QSet<QString>(lines.begin(), lines.end());
    replyContextLastLine_ = lastLine;
    FileLog::log(QStringLiteral("drafting reply (") + QString::number(Graphemes::count(text)) +
                 QStringLiteral(" chars)"));
    startStreams(text, element, true, SuggestionKind::reply);
}
