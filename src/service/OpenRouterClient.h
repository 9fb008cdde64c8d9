#pragma once

#include "core/AppSettings.h"
#include "service/HttpTransfer.h"
#include "service/RewriteError.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct ChatMessage {
    QString role;
    QString content;

    bool operator==(const ChatMessage&) const = default;
};

// The only component that talks to the model service. Every call runs on the calling (worker)
// thread and throws RewriteError, TransportError or CancelledError on failure.
namespace OpenRouterClient {

// The chat-completions endpoint of the chosen service (ModelService.h); $SCRIVLO_API_URL replaces
// it. Plain http is accepted for loopback addresses only, and for private network addresses of a
// compatible server.
QString endpoint();

// How long a request may run: idle is the time without a new line of the answer, the deadline
// counts from the start.
struct Limits {
    int idleSeconds = 20;
    int deadlineSeconds = 120;
};
void setLimitsForTesting(const Limits& limits);

// The longest answer a request may stream before it counts as a failure: a few times the draft for
// a rewrite, the longest acceptable reply with some slack for a reply (UTF-16 units).
qsizetype answerBound(SuggestionKind kind, const QString& text);

// The prompt: the ordered message list for one request.
QList<ChatMessage> buildMessages(SuggestionKind kind, const QString& text,
                                 const std::optional<QString>& context);

// Streams one answer; onChunk gets the whole text so far after every content fragment. Returns the
// final text trimmed. `cancellation` stops it at the next line and aborts the transfer.
QString stream(SuggestionKind kind, const QString& text, const std::optional<QString>& context,
               const QString& model, const std::function<void(const QString& accumulated)>& onChunk,
               Cancellation* cancellation = nullptr);

// One whole rewrite of `text` with the primary model.
QString rewrite(const QString& text);

// The models a compatible server offers (GET {base}/models), sorted; throws like the others.
QStringList models();

// One streamed rewrite of `text` with the primary model, timed (the connection test): which
// service answered and how soon its first words came.
struct Probe {
    QString service; // ModelService::name()
    QString model;
    qint64 firstTokenMs = -1; // -1: no words came
    qint64 totalMs = 0;
};
Probe probe(const QString& text);

// The request body, as sent; OpenRouter's own fields (provider routing) only where asked for.
QByteArray requestBody(const QString& model, const QList<ChatMessage>& messages, bool streamed,
                       bool openRouterFields = true);

} // namespace OpenRouterClient
