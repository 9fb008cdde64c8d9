#pragma once

#include "ax/ChatContext.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

struct TypingMonitorProbe;

// When the conversation around an empty message box gets a reply drafted, and which conversation
// the reply belongs to. It reads nothing and requests nothing: the monitor reads the conversation,
// asks, and runs the request.
class ReplyDrafter {
public:
    // What else the answer depends on when a conversation has been read.
    struct Situation {
        QDateTime now;
        bool suggestionActive = false;                          // a card on screen or a request running
        std::optional<QString> lastInsertedText = std::nullopt; // what the user last took from a card
    };

    ReplyDrafter();

    // Whether the conversation is due another read (at most every 0.4 s); a yes counts as the read.
    bool readDue(const QDateTime& now);
    // Whether `conversation`, just read, gets a reply drafted now; if so it is the drafted one.
    bool draftNow(const ChatConversation& conversation, const Situation& situation);
    // The user asked for a reply to `conversation`: it is the drafted one, whatever the rules say.
    void draftAsked(const ChatConversation& conversation, const QDateTime& now);
    // The user dismissed the suggestion: its conversation is not drafted again until it changes.
    void dismiss() { dismissedHash_ = draftedHash_; }

    // Whether there is a drafted conversation to compare a later read with.
    bool hasConversation() const { return !lines_.isEmpty(); }
    // The share in percent of the drafted conversation's lines that `conversation` still holds,
    // when it is under half: the user switched chats, and the reply is not for this one.
    std::optional<qsizetype> switchedChat(const QString& conversation) const;

private:
    friend struct TypingMonitorProbe;

    void remember(qint64 hash, const QStringList& lines);

    QDateTime lastReadAt_;
    std::optional<qint64> draftedHash_; // the conversation last drafted, or taken for it (see draftNow)
    QDateTime draftStartedAt_;
    std::optional<qint64> dismissedHash_;
    QSet<QString> lines_; // the distinct lines of the drafted conversation
    std::optional<QString> lastLine_;
};
