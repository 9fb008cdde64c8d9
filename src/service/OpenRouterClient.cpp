#include "service/OpenRouterClient.h"

#include "common/Graphemes.h"
#include "service/SseReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <atomic>

#ifndef SCRIVLO_API_ENDPOINT
#define SCRIVLO_API_ENDPOINT "https://openrouter.ai/api/v1/chat/completions"
#endif

namespace OpenRouterClient {

namespace {

constexpr qsizetype errorTextLimit = 300;
std::atomic_int idleTimeout{20};

QString serviceKeyOrThrow()
{
    const QString key = AppSettings::shared().apiKey().trimmed();
    if (key.isEmpty())
        throw RewriteError::missingKey();
    return key;
}

HttpRequest chatRequest(const QString& key, const QByteArray& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint();
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"X-Title", "Scrivlo"}};
    request.body = body;
    request.idleTimeoutSeconds = idleTimeout.load();
    return request;
}

[[noreturn]] void throwHttpError(long status, const QString& body)
{
    throw RewriteError::badResponse(QStringLiteral("OpenRouter HTTP ") + QString::number(status) +
                                    QStringLiteral(": ") + Graphemes::prefix(body, errorTextLimit));
}

void throwTransportFailure(const HttpOutcome& outcome)
{
    switch (outcome.result) {
    case HttpOutcome::Result::cancelled: throw CancelledError();
    case HttpOutcome::Result::transportError: throw TransportError(outcome.error);
    default: break;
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

} // namespace

int idleTimeoutSeconds() { return idleTimeout.load(); }
void setIdleTimeoutSeconds(int seconds) { idleTimeout.store(seconds); }

QString endpoint()
{
    const QString overridden = qEnvironmentVariable("SCRIVLO_API_URL");
    return overridden.isEmpty() ? QStringLiteral(SCRIVLO_API_ENDPOINT) : overridden;
}

QByteArray requestBody(const QString& model, const QList<ChatMessage>& messages, bool streamed)
{
    QJsonArray list;
    for (const ChatMessage& message : messages)
        list.append(QJsonObject{{QStringLiteral("role"), message.role}, {QStringLiteral("content"), message.content}});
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

QString stream(SuggestionKind kind, const QString& text, const std::optional<QString>& context, const QString& model,
               const std::function<void(const QString&)>& onChunk, Cancellation* cancellation)
{
    const QString key = serviceKeyOrThrow();
    const HttpRequest request = chatRequest(key, requestBody(model, buildMessages(kind, text, context), true));

    SseLineReader lines;
    QString accumulated;
    QString errorText;         // the body of a non-200 answer, lines joined without separators
    QString serviceError;      // an error event inside a 200 answer
    bool cancelledMidStream = false;

    const auto onLine = [&](long status, QByteArrayView line) -> bool {
        if (status != 200) {
            errorText += QString::fromUtf8(line);
            return Graphemes::count(errorText) <= errorTextLimit;
        }
        if (cancellation && cancellation->isCancelled()) {
            cancelledMidStream = true;
            return false;
        }
        const SseEvent event = parseSseLine(line);
        switch (event.type) {
        case SseEvent::Type::ignored: return true;
        case SseEvent::Type::done: return false;
        case SseEvent::Type::error: serviceError = event.text; return false;
        case SseEvent::Type::content:
            accumulated += event.text;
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
            return lines.feed(piece, [&](QByteArrayView line) { return onLine(code, line); });
        },
        cancellation);
    if (outcome.result == HttpOutcome::Result::completed && status != 0)
        lines.finish([&](QByteArrayView line) { return onLine(status, line); });

    if (cancelledMidStream)
        throw CancelledError();
    if (outcome.result != HttpOutcome::Result::stopped)
        throwTransportFailure(outcome);
    if (outcome.status != 200)
        throwHttpError(outcome.status, errorText);
    if (!serviceError.isNull())
        throw RewriteError::badResponse(QStringLiteral("OpenRouter error: ") + serviceError);
    return accumulated.trimmed();
}

QString rewrite(const QString& text)
{
    const QString key = serviceKeyOrThrow();
    const QString model = AppSettings::shared()
                              .d()
                              .string(QStringLiteral("model"))
                              .value_or(QStringLiteral("anthropic/claude-haiku-4.5"));
    const HttpRequest request =
        chatRequest(key, requestBody(model, buildMessages(SuggestionKind::rewrite, text, std::nullopt), false));

    QByteArray body;
    const HttpOutcome outcome = performHttp(request, [&](long, QByteArrayView piece) {
        body.append(piece);
        return true;
    });
    throwTransportFailure(outcome);
    if (outcome.status != 200)
        throwHttpError(outcome.status, decodeUtf8OrEmpty(body));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw RewriteError::badResponse(parseError.errorString());
    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    const QJsonValue content = choices.isEmpty() ? QJsonValue()
                                                 : choices.first().toObject().value(QStringLiteral("message"))
                                                       .toObject().value(QStringLiteral("content"));
    if (!doc.isObject() || !content.isString())
        throw RewriteError::badResponse(QStringLiteral("Unexpected response shape from OpenRouter"));
    return content.toString().trimmed();
}

} // namespace OpenRouterClient
