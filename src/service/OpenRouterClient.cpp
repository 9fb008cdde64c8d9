#include "service/OpenRouterClient.h"

#include "core/Graphemes.h"
#include "core/LoopbackHost.h"
#include "service/SseReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

#include <atomic>

#ifndef SCRIVLO_API_ENDPOINT
#define SCRIVLO_API_ENDPOINT "https://openrouter.ai/api/v1/chat/completions"
#endif

namespace OpenRouterClient {

namespace {

constexpr qsizetype errorTextLimit = 300;
// Enough for any error page the service sends; the rest is not read.
constexpr qsizetype errorBodyLimit = 64 * 1024;
// A whole answer of 2048 tokens is far below this.
constexpr qsizetype wholeBodyLimit = 1024 * 1024;
// The screening rejects replies of more than 1200 characters and rewrites of more than three times
// their draft (drafts under 40 characters excepted). The bound counts UTF-16 units, of which a
// character may take two, and leaves room above those rules so the screening is the one that
// judges every answer it could accept.
constexpr qsizetype longestReply = 1200;
constexpr qsizetype replySlack = 800;
constexpr qsizetype largestRatio = 3;

Limits& limits()
{
    static Limits current;
    return current;
}

QString serviceKeyOrThrow()
{
    const QString key = AppSettings::shared().apiKey().trimmed();
    if (key.isEmpty())
        throw RewriteError::missingKey();
    return key;
}

// The key travels in a header: plain http is only for a server on this computer.
QString checkedEndpoint()
{
    const QString url = endpoint();
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QStringLiteral("https") ||
        (scheme == QStringLiteral("http") && isLoopbackHost(parsed.host())))
        return url;
    throw RewriteError::badResponse(
        QStringLiteral("The OpenRouter address must use https (plain http only for this computer): ") +
        parsed.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

HttpRequest chatRequest(const QString& key, const QByteArray& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = checkedEndpoint();
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"X-Title", "Scrivlo"}};
    request.body = body;
    request.idleTimeoutSeconds = limits().idleSeconds;
    request.deadlineSeconds = limits().deadlineSeconds;
    // A redirect would send the draft, the conversation and the key to whoever it names.
    request.followRedirects = false;
    return request;
}

// What a JSON error names when it has no message: its code, if any. Other fields may quote the
// user's text.
QString withoutMessage(const QJsonValue& error)
{
    const QJsonValue code = error.toObject().value(QStringLiteral("code"));
    const QString named = code.isDouble() ? QString::number(code.toInteger()) : code.toString();
    const QString text = QStringLiteral("an error without a message");
    return named.isEmpty() ? text : text + QStringLiteral(" (code ") + Graphemes::prefix(named, 40) + u')';
}

// The text of a failed answer. A JSON error body gives its message only: the service's moderation
// error quotes the flagged part of the user's text in other fields, and those go nowhere. Any other
// body is shown as its first characters but kept out of the log; an empty one is said to be empty.
[[noreturn]] void throwHttpError(long status, const QByteArray& body, const QString& plainText)
{
    const QString head = QStringLiteral("OpenRouter HTTP ") + QString::number(status) + QStringLiteral(": ");
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && doc.isObject() &&
        doc.object().contains(QStringLiteral("error"))) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        QString message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString()
                                           : error.toString();
        if (message.trimmed().isEmpty())
            message = withoutMessage(error);
        const QString text = head + Graphemes::prefix(message, errorTextLimit);
        throw RewriteError::badResponse(text, text);
    }
    if (body.trimmed().isEmpty())
        throw RewriteError::badResponse(head + QStringLiteral("an empty answer"));
    if (plainText.trimmed().isEmpty())
        throw RewriteError::badResponse(head + QStringLiteral("an answer that is not text"));
    throw RewriteError::badResponse(head + Graphemes::prefix(plainText, errorTextLimit), head.chopped(2));
}

[[noreturn]] void throwTooLong(const QString& reason = QString())
{
    throw OverlongAnswerError(reason);
}

QString overlongReason(SuggestionKind kind, const QString& text, qsizetype bound)
{
    if (kind == SuggestionKind::reply)
        return QStringLiteral("reply too long (over %1 chars, stopped reading)").arg(bound);
    return QStringLiteral(
               "over %1 chars for a %2-char draft (answered instead of rewriting, stopped reading)")
        .arg(bound)
        .arg(Graphemes::count(text));
}

void throwTransportFailure(const HttpOutcome& outcome)
{
    switch (outcome.result) {
    case HttpOutcome::Result::cancelled:
        throw CancelledError();
    case HttpOutcome::Result::transportError:
        throw TransportError(outcome.error);
    default:
        break;
    }
    if (outcome.status == 0)
        throw RewriteError::badResponse(QStringLiteral("No HTTP response"));
}

QString decodeUtf8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// The lines of a body joined without separators.
QString joinedLines(const QByteArray& body)
{
    QString joined;
    SseLineReader reader;
    const auto append = [&](QByteArrayView line) {
        joined += QString::fromUtf8(line);
        return true;
    };
    reader.feed(body, append);
    reader.finish(append);
    return joined;
}

} // namespace

void setLimitsForTesting(const Limits& testing)
{
    limits() = testing;
}

qsizetype answerBound(SuggestionKind kind, const QString& text)
{
    if (kind == SuggestionKind::reply)
        return 2 * longestReply + replySlack;
    return 2 * (largestRatio * Graphemes::count(text) + longestReply);
}

QString endpoint()
{
    const QString overridden = qEnvironmentVariable("SCRIVLO_API_URL");
    return overridden.isEmpty() ? QStringLiteral(SCRIVLO_API_ENDPOINT) : overridden;
}

QByteArray requestBody(const QString& model, const QList<ChatMessage>& messages, bool streamed)
{
    QJsonArray list;
    for (const ChatMessage& message : messages)
        list.append(QJsonObject{{QStringLiteral("role"), message.role},
                                {QStringLiteral("content"), message.content}});
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), list},
        {QStringLiteral("temperature"), 0.3},
        {QStringLiteral("max_tokens"), 2048},
        {QStringLiteral("stream"), streamed},
        {QStringLiteral("provider"), QJsonObject{{QStringLiteral("sort"), QStringLiteral("latency")}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString stream(SuggestionKind kind, const QString& text, const std::optional<QString>& context,
               const QString& model, const std::function<void(const QString&)>& onChunk,
               Cancellation* cancellation)
{
    const QString key = serviceKeyOrThrow();
    HttpRequest request = chatRequest(key, requestBody(model, buildMessages(kind, text, context), true));
    const qsizetype bound = answerBound(kind, text);

    SseLineReader lines;
    QString accumulated;
    QByteArray errorBody; // the body of a non-200 answer, up to its limit
    QString serviceError; // an error event inside a 200 answer
    bool cancelledMidStream = false;
    bool tooLong = false;
    bool whole = false; // the service said the answer is complete: [DONE] or a finish reason
    bool anyLine = false;
    // Progress for the idle rule is a line with something on it, so a byte now and then does not
    // keep a request alive.
    quint64 linesRead = 0;
    request.progress = [&] { return linesRead; };

    const auto onLine = [&](QByteArrayView line) -> bool {
        if (!line.trimmed().isEmpty())
            ++linesRead;
        if (cancellation && cancellation->isCancelled()) {
            cancelledMidStream = true;
            return false;
        }
        anyLine = anyLine || !line.trimmed().isEmpty();
        const SseEvent event = parseSseLine(line);
        whole = whole || event.finished;
        switch (event.type) {
        case SseEvent::Type::ignored:
            return true;
        case SseEvent::Type::done:
            whole = true;
            return false;
        case SseEvent::Type::error:
            serviceError = event.text;
            return false;
        case SseEvent::Type::content:
            accumulated += event.text;
            if (accumulated.size() > bound) {
                tooLong = true;
                return false;
            }
            onChunk(accumulated);
            return true;
        }
        return true;
    };

    long status = 0;
    HttpOutcome outcome = performHttp(
        request,
        [&](long code, QByteArrayView piece) {
            status = code;
            if (code != 200) {
                ++linesRead;
                errorBody.append(piece.first(std::min(piece.size(), errorBodyLimit - errorBody.size())));
                return errorBody.size() < errorBodyLimit;
            }
            return lines.feed(piece, onLine);
        },
        cancellation);
    if (outcome.result == HttpOutcome::Result::completed && status == 200)
        lines.finish(onLine);

    if (cancelledMidStream)
        throw CancelledError();
    if (outcome.result != HttpOutcome::Result::stopped)
        throwTransportFailure(outcome);
    if (outcome.status != 200)
        throwHttpError(outcome.status, errorBody, joinedLines(errorBody));
    if (tooLong)
        throwTooLong(overlongReason(kind, text, bound));
    if (!serviceError.isNull())
        throw RewriteError::badResponse(QStringLiteral("OpenRouter error: ") + serviceError);
    // The connection closed in good order, but the service never said the answer was complete:
    // a half sentence must not pass for a suggestion.
    if (!whole)
        throw RewriteError::badResponse(anyLine ? QStringLiteral("OpenRouter's answer was cut off")
                                                : QStringLiteral("OpenRouter sent an empty answer"));
    return accumulated.trimmed();
}

QString rewrite(const QString& text)
{
    const QString key = serviceKeyOrThrow();
    const QString model = AppSettings::shared().d().get(Pref::model);
    const HttpRequest request = chatRequest(
        key, requestBody(model, buildMessages(SuggestionKind::rewrite, text, std::nullopt), false));

    QByteArray body;
    bool tooLong = false;
    const HttpOutcome outcome = performHttp(request, [&](long status, QByteArrayView piece) {
        const qsizetype limit = status == 200 ? wholeBodyLimit : errorBodyLimit;
        body.append(piece.first(std::min(piece.size(), limit - body.size())));
        tooLong = status == 200 && body.size() >= limit;
        return body.size() < limit;
    });
    if (outcome.result != HttpOutcome::Result::stopped)
        throwTransportFailure(outcome);
    if (outcome.status != 200)
        throwHttpError(outcome.status, body, decodeUtf8OrEmpty(body));
    if (tooLong)
        throwTooLong();

    if (body.trimmed().isEmpty())
        throw RewriteError::badResponse(QStringLiteral("OpenRouter sent an empty answer"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw RewriteError::badResponse(QStringLiteral("OpenRouter's answer is not JSON (") +
                                        parseError.errorString() + u')');
    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    const QJsonValue content = choices.isEmpty() ? QJsonValue()
                                                 : choices.first()
                                                       .toObject()
                                                       .value(QStringLiteral("message"))
                                                       .toObject()
                                                       .value(QStringLiteral("content"));
    if (!doc.isObject() || !content.isString())
        throw RewriteError::badResponse(QStringLiteral("Unexpected response shape from OpenRouter"));
    return content.toString().trimmed();
}

} // namespace OpenRouterClient
