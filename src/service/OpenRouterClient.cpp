#include "service/OpenRouterClient.h"

#include "core/Graphemes.h"
#include "core/LoopbackHost.h"
#include "service/ModelService.h"
#include "service/SseReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

#include <atomic>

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

// OpenRouter needs its key. A compatible server may do without one, and gets its own: the OpenRouter
// key never goes to another server.
QString serviceKeyOrThrow(const ModelService& service)
{
    if (!service.isOpenRouter())
        return AppSettings::shared().serverKey().trimmed();
    const QString key = AppSettings::shared().apiKey().trimmed();
    if (key.isEmpty())
        throw RewriteError::missingKey();
    return key;
}

// The key travels in a header: plain http to OpenRouter's address is only for a server on this
// computer; a compatible server may also sit on the local network.
QString checkedUrl(const ModelService& service, const QString& url)
{
    if (!service.isOpenRouter()) {
        const QString base = AppSettings::shared().d().get(Pref::serverURL);
        if (const auto problem = ModelServices::serverAddressProblem(
                qEnvironmentVariableIsEmpty("SCRIVLO_API_URL") ? base : url))
            throw RewriteError::badResponse(*problem);
        return url;
    }
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QStringLiteral("https") ||
        (scheme == QStringLiteral("http") && isLoopbackHost(parsed.host())))
        return url;
    throw RewriteError::badResponse(
        QStringLiteral("The OpenRouter address must use https (plain http only for this computer): ") +
        parsed.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

// OpenRouter's attribution header (X-Title) goes to OpenRouter only: another server has no use for
// it. Without a key there is no Authorization header at all.
HttpRequest serviceRequest(const ModelService& service, const QString& url, const QString& key)
{
    HttpRequest request;
    request.url = checkedUrl(service, url);
    if (!key.isEmpty())
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + key.toUtf8()));
    if (service.isOpenRouter())
        request.headers.append(qMakePair(QByteArray("X-Title"), QByteArray("Scrivlo")));
    // A redirect would send the draft, the conversation and the key to whoever it names.
    request.followRedirects = false;
    return request;
}

HttpRequest chatRequest(const ModelService& service, const QString& key, const QByteArray& body)
{
    HttpRequest request = serviceRequest(service, service.chatUrl, key);
    request.method = "POST";
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = body;
    request.idleTimeoutSeconds = limits().idleSeconds;
    request.deadlineSeconds = limits().deadlineSeconds;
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
// The "detail" of a compatible server's error: a text, or a list of problems each with its "msg"
// (the rest of such an entry may quote the request).
QString detailMessage(const QJsonValue& detail)
{
    if (detail.isString())
        return detail.toString();
    QStringList messages;
    const QJsonArray problems = detail.isArray() ? detail.toArray() : QJsonArray{detail};
    for (const QJsonValue& problem : problems) {
        const QJsonObject object = problem.toObject();
        const QString msg = object.value(QStringLiteral("msg")).toString();
        messages << (msg.isEmpty() ? object.value(QStringLiteral("message")).toString() : msg);
    }
    messages.removeAll(QString());
    return messages.join(QStringLiteral("; "));
}

[[noreturn]] void throwHttpError(const ModelService& service, long status, const QByteArray& body,
                                 const QString& plainText)
{
    const QString head = service.isOpenRouter() ? QStringLiteral("OpenRouter HTTP ") +
                                                      QString::number(status) + QStringLiteral(": ")
                                                : service.named() + QStringLiteral(" answered HTTP ") +
                                                      QString::number(status) + QStringLiteral(": ");
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Servers that follow FastAPI's shape answer {"detail": ...} instead of {"error": ...}.
    if (!service.isOpenRouter() && parseError.error == QJsonParseError::NoError && doc.isObject() &&
        !doc.object().contains(QStringLiteral("error")) && doc.object().contains(QStringLiteral("detail"))) {
        QString message = detailMessage(doc.object().value(QStringLiteral("detail")));
        if (message.trimmed().isEmpty())
            message = QStringLiteral("an error without a message");
        const QString text = head + Graphemes::prefix(message, errorTextLimit);
        throw RewriteError::badResponse(text, text);
    }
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

[[noreturn]] void throwTooLong(const ModelService& service, const QString& reason = QString())
{
    throw OverlongAnswerError(service.answer() + QStringLiteral(" was far longer than asked for"), reason);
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

// A compatible server that is down or silent is named, so the user knows which program to look at.
void throwTransportFailure(const ModelService& service, const HttpOutcome& outcome)
{
    switch (outcome.result) {
    case HttpOutcome::Result::cancelled:
        throw CancelledError();
    case HttpOutcome::Result::transportError:
        if (!service.isOpenRouter())
            throw TransportError(QStringLiteral("Could not get an answer from ") + service.name() +
                                 QStringLiteral(": ") + outcome.error);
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
    return ModelServices::current().chatUrl;
}

QByteArray requestBody(const QString& model, const QList<ChatMessage>& messages, bool streamed,
                       bool openRouterFields)
{
    QJsonArray list;
    for (const ChatMessage& message : messages)
        list.append(QJsonObject{{QStringLiteral("role"), message.role},
                                {QStringLiteral("content"), message.content}});
    QJsonObject body{
        {QStringLiteral("model"), model},     {QStringLiteral("messages"), list},
        {QStringLiteral("temperature"), 0.3}, {QStringLiteral("max_tokens"), 2048},
        {QStringLiteral("stream"), streamed},
    };
    // OpenRouter's provider routing; another server may refuse a field it does not know.
    if (openRouterFields)
        body.insert(QStringLiteral("provider"),
                    QJsonObject{{QStringLiteral("sort"), QStringLiteral("latency")}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString stream(SuggestionKind kind, const QString& text, const std::optional<QString>& context,
               const QString& model, const std::function<void(const QString&)>& onChunk,
               Cancellation* cancellation)
{
    const ModelService service = ModelServices::current();
    const QString key = serviceKeyOrThrow(service);
    HttpRequest request = chatRequest(
        service, key, requestBody(model, buildMessages(kind, text, context), true, service.isOpenRouter()));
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
        throwTransportFailure(service, outcome);
    if (outcome.status != 200)
        throwHttpError(service, outcome.status, errorBody, joinedLines(errorBody));
    if (tooLong)
        throwTooLong(service, overlongReason(kind, text, bound));
    if (!serviceError.isNull())
        throw RewriteError::badResponse(
            service.isOpenRouter() ? QStringLiteral("OpenRouter error: ") + serviceError
                                   : service.named() + QStringLiteral(" sent an error: ") + serviceError);
    // The connection closed in good order, but the service never said the answer was complete:
    // a half sentence must not pass for a suggestion.
    if (!whole)
        throw RewriteError::badResponse(anyLine ? service.answer() + QStringLiteral(" was cut off")
                                                : service.named() + QStringLiteral(" sent an empty answer"));
    return accumulated.trimmed();
}

QString rewrite(const QString& text)
{
    const ModelService service = ModelServices::current();
    const QString key = serviceKeyOrThrow(service);
    const QString model = AppSettings::shared().d().get(Pref::model);
    const HttpRequest request =
        chatRequest(service, key,
                    requestBody(model, buildMessages(SuggestionKind::rewrite, text, std::nullopt), false,
                                service.isOpenRouter()));

    QByteArray body;
    bool tooLong = false;
    const HttpOutcome outcome = performHttp(request, [&](long status, QByteArrayView piece) {
        const qsizetype limit = status == 200 ? wholeBodyLimit : errorBodyLimit;
        body.append(piece.first(std::min(piece.size(), limit - body.size())));
        tooLong = status == 200 && body.size() >= limit;
        return body.size() < limit;
    });
    if (outcome.result != HttpOutcome::Result::stopped)
        throwTransportFailure(service, outcome);
    if (outcome.status != 200)
        throwHttpError(service, outcome.status, body, decodeUtf8OrEmpty(body));
    if (tooLong)
        throwTooLong(service);

    if (body.trimmed().isEmpty())
        throw RewriteError::badResponse(service.named() + QStringLiteral(" sent an empty answer"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw RewriteError::badResponse(service.answer() + QStringLiteral(" is not JSON (") +
                                        parseError.errorString() + u')');
    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    const QJsonValue content = choices.isEmpty() ? QJsonValue()
                                                 : choices.first()
                                                       .toObject()
                                                       .value(QStringLiteral("message"))
                                                       .toObject()
                                                       .value(QStringLiteral("content"));
    if (!doc.isObject() || !content.isString())
        throw RewriteError::badResponse(QStringLiteral("Unexpected response shape from ") + service.name());
    return content.toString().trimmed();
}

QStringList models()
{
    const ModelService service = ModelServices::current();
    if (service.isOpenRouter())
        throw RewriteError::badResponse(
            QStringLiteral("The model list comes from an OpenAI-compatible server only"));
    HttpRequest request = serviceRequest(service, service.modelsUrl, serviceKeyOrThrow(service));
    request.idleTimeoutSeconds = 10;
    request.deadlineSeconds = 30;
    QByteArray body;
    const HttpOutcome outcome = performHttp(request, [&](long, QByteArrayView piece) {
        body.append(piece.first(std::min(piece.size(), wholeBodyLimit - body.size())));
        return body.size() < wholeBodyLimit;
    });
    if (outcome.result != HttpOutcome::Result::stopped)
        throwTransportFailure(service, outcome);
    if (outcome.status != 200)
        throwHttpError(service, outcome.status, body, decodeUtf8OrEmpty(body));
    // The OpenAI shape: {"object": "list", "data": [{"id": ...}, ...]}.
    const QJsonValue data = QJsonDocument::fromJson(body).object().value(QStringLiteral("data"));
    if (!data.isArray())
        throw RewriteError::badResponse(service.answer() + QStringLiteral(" is no model list"));
    QStringList ids;
    for (const QJsonValue& entry : data.toArray())
        if (const QString id = entry.toObject().value(QStringLiteral("id")).toString(); !id.isEmpty())
            ids << id;
    ids.sort(Qt::CaseInsensitive);
    ids.removeDuplicates();
    return ids;
}

Probe probe(const QString& text)
{
    Probe result;
    const ModelService service = ModelServices::current();
    result.service = service.name();
    result.model = AppSettings::shared().d().get(Pref::model);
    QElapsedTimer clock;
    clock.start();
    stream(SuggestionKind::rewrite, text, std::nullopt, result.model, [&](const QString&) {
        if (result.firstTokenMs < 0)
            result.firstTokenMs = clock.elapsed();
    });
    result.totalMs = clock.elapsed();
    return result;
}

} // namespace OpenRouterClient
