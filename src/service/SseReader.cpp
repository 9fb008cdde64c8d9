#include "service/SseReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool SseLineReader::deliver(const std::function<bool(QByteArrayView)>& onLine)
{
    const bool skipped = overlong_;
    overlong_ = false;
    const bool go = skipped || onLine(QByteArrayView(line_));
    line_.clear();
    return go;
}

bool SseLineReader::feed(QByteArrayView bytes, const std::function<bool(QByteArrayView)>& onLine)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            afterCR_ = false;
            continue;
        }
        if (c == '\n' && afterCR_) { // the LF of a CRLF whose CR ended the line already
            afterCR_ = false;
            start = i + 1;
            continue;
        }
        if (!overlong_)
            line_.append(bytes.sliced(start, i - start));
        if (!deliver(onLine))
            return false;
        afterCR_ = (c == '\r');
        start = i + 1;
    }
    if (!overlong_) {
        line_.append(bytes.sliced(start));
        if (line_.size() > maxLineBytes) {
            line_.clear();
            line_.squeeze();
            overlong_ = true;
        }
    }
    return true;
}

bool SseLineReader::finish(const std::function<bool(QByteArrayView)>& onLine)
{
    if (line_.isEmpty() && !overlong_)
        return true;
    return deliver(onLine);
}

namespace {

QByteArrayView trimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

} // namespace

SseEvent parseSseLine(QByteArrayView line)
{
    if (!line.startsWith("data:"))
        return {};
    const QByteArrayView payload = trimBlanks(line.sliced(5));
    if (payload == "[DONE]")
        return {SseEvent::Type::done, {}};

    const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray());
    if (!doc.isObject())
        return {};
    const QJsonObject event = doc.object();

    // The service reports a failure in mid-answer as an event with an "error" object.
    if (const QJsonValue error = event.value(QStringLiteral("error")); error.isObject()) {
        const QJsonObject object = error.toObject();
        QString message = object.value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message = object.value(QStringLiteral("code")).toVariant().toString();
        return {SseEvent::Type::error, message};
    }

    const QJsonValue choices = event.value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        return {};
    const QJsonValue first = choices.toArray().first();
    if (!first.isObject())
        return {};
    const QJsonValue reason = first.toObject().value(QStringLiteral("finish_reason"));
    const bool finished = reason.isString() && !reason.toString().isEmpty();
    const QJsonValue delta = first.toObject().value(QStringLiteral("delta"));
    const QJsonValue content =
        delta.isObject() ? delta.toObject().value(QStringLiteral("content")) : QJsonValue();
    if (!content.isString() || content.toString().isEmpty())
        return {SseEvent::Type::ignored, {}, finished};
    return {SseEvent::Type::content, content.toString(), finished};
}
