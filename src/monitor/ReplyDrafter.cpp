#include "monitor/ReplyDrafter.h"

#include "core/Graphemes.h"
#include "monitor/Moments.h"
#include "monitor/Overlap.h"

#include <QStringList>

namespace {

constexpr double readInterval = 0.4;
constexpr double sameConversationRetry = 1.0;
constexpr double minorChangeOverlap = 0.85;
constexpr double churnOverlap = 0.5;
constexpr double churnWait = 0.8;
constexpr qsizetype ownMessagePrefix = 24;

QStringList linesOf(const QString& conversation)
{
    return conversation.split(u'\n', Qt::SkipEmptyParts);
}

// Share of `reference` (distinct lines) that is still among `lines`; 0 without a reference.
double overlapOf(const QStringList& lines, const QSet<QString>& reference)
{
    return reference.isEmpty() ? 0 : double(linesStillThere(lines, reference)) / double(reference.size());
}

} // namespace

ReplyDrafter::ReplyDrafter() : lastReadAt_(distantPast()), draftStartedAt_(distantPast())
{
}

bool ReplyDrafter::readDue(const QDateTime& now)
{
    if (secondsBetween(lastReadAt_, now) < readInterval)
        return false;
    lastReadAt_ = now;
    return true;
}

bool ReplyDrafter::draftNow(const ChatConversation& conversation, const Situation& situation)
{
    const qint64 hash = conversation.hash;
    if (conversation.text.isEmpty() || dismissedHash_ == hash)
        return false;
    const QStringList lines = linesOf(conversation.text);
    const std::optional<QString> lastLine =
        lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.last());
    const double sinceDraft = secondsBetween(draftStartedAt_, situation.now);

    if (draftedHash_ == hash) {
        // On screen, running, or ended without a usable answer: leave it.
        if (situation.suggestionActive || sinceDraft <= sameConversationRetry)
            return false;
    } else {
        const double overlap = overlapOf(lines, lines_);
        // A small change above the newest message: the suggestion keeps its place.
        if (overlap >= minorChangeOverlap && lastLine == lastLine_ && situation.suggestionActive) {
            remember(hash, lines);
            return false;
        }
        // The conversation now ends with the reply the user took and sent. It is also marked as
        // dismissed: otherwise the same-conversation retry would answer it a second later.
        if (situation.lastInsertedText && lastLine &&
            lastLine->contains(Graphemes::prefix(*situation.lastInsertedText, ownMessagePrefix))) {
            remember(hash, lines);
            dismissedHash_ = hash;
            lastLine_ = lastLine;
            return false;
        }
        if (overlap >= churnOverlap && sinceDraft < churnWait)
            return false;
    }

    draftAsked(conversation, situation.now);
    return true;
}

void ReplyDrafter::draftAsked(const ChatConversation& conversation, const QDateTime& now)
{
    const QStringList lines = linesOf(conversation.text);
    remember(conversation.hash, lines);
    lastLine_ = lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.last());
    draftStartedAt_ = now;
    dismissedHash_.reset();
}

std::optional<qsizetype> ReplyDrafter::switchedChat(const QString& conversation) const
{
    const qsizetype kept = linesStillThere(linesOf(conversation), lines_);
    const qsizetype total = lines_.size();
    if (kept * 2 >= total)
        return std::nullopt;
    return kept * 100 / total;
}

void ReplyDrafter::remember(qint64 hash, const QStringList& lines)
{
    draftedHash_ = hash;
    lines_ = QSet<QString>(lines.begin(), lines.end());
}
