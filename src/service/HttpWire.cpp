#include "service/HttpWire.h"

#include <QDataStream>
#include <QIODevice>

namespace HttpWire {

namespace {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;
constexpr int headerBytes = 5;
// Far above any piece libcurl hands over at once (16 KB) or any error text.
constexpr quint32 largestFrame = 1u << 20;

enum : quint8 { bodyKind = 'B', endKind = 'E' };

QByteArray frame(quint8 kind, const QByteArray& payload)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << quint32(payload.size() + 1) << kind;
    bytes.append(payload);
    return bytes;
}

} // namespace

QByteArray encodeRequest(const HttpRequest& request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << request.method << request.url << request.headers << request.body
        << qint32(request.idleTimeoutSeconds) << qint32(request.deadlineSeconds) << request.noCache
        << request.followRedirects;
    return bytes;
}

std::optional<HttpRequest> decodeRequest(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(streamVersion);
    HttpRequest request;
    qint32 idle = 0;
    qint32 deadline = 0;
    in >> request.method >> request.url;
    // The header list by hand: QDataStream would reserve room for whatever count it reads.
    quint32 headers = 0;
    in >> headers;
    if (qint64(headers) * 8 > bytes.size()) // each header takes at least its two lengths
        return std::nullopt;
    for (quint32 i = 0; i < headers && in.status() == QDataStream::Ok; ++i) {
        QPair<QByteArray, QByteArray> header;
        in >> header.first >> header.second;
        request.headers.append(header);
    }
    in >> request.body >> idle >> deadline >> request.noCache >> request.followRedirects;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    request.idleTimeoutSeconds = idle;
    request.deadlineSeconds = deadline;
    return request;
}

QByteArray bodyFrame(long status, QByteArrayView piece)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << qint32(status);
    payload.append(piece);
    return frame(bodyKind, payload);
}

QByteArray endFrame(const HttpOutcome& outcome)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << quint8(outcome.result) << qint32(outcome.status) << outcome.error;
    return frame(endKind, payload);
}

bool FrameReader::feed(QByteArrayView bytes)
{
    if (broken_)
        return false;
    // The frames taken since the last read go in one move, not one move per frame.
    buffer_.remove(0, start_);
    start_ = 0;
    buffer_.append(bytes);
    return true;
}

std::optional<Frame> FrameReader::next()
{
    const QByteArrayView unread = QByteArrayView(buffer_).sliced(start_);
    if (broken_ || unread.size() < headerBytes)
        return std::nullopt;
    QDataStream header(unread.first(headerBytes).toByteArray());
    header.setVersion(streamVersion);
    quint32 length = 0;
    quint8 kind = 0;
    header >> length >> kind;
    if (length < 1 || length > largestFrame || (kind != bodyKind && kind != endKind)) {
        broken_ = true;
        return std::nullopt;
    }
    if (unread.size() < qsizetype(length) + 4)
        return std::nullopt;
    const QByteArray payload = unread.sliced(headerBytes, length - 1).toByteArray();
    start_ += qsizetype(length) + 4;

    QDataStream in(payload);
    in.setVersion(streamVersion);
    Frame frame;
    qint32 status = 0;
    if (kind == bodyKind) {
        in >> status;
        frame.piece = payload.mid(4);
    } else {
        quint8 result = 0;
        in >> result >> status >> frame.outcome.error;
        if (result > quint8(HttpOutcome::Result::transportError) || !in.atEnd())
            in.setStatus(QDataStream::ReadCorruptData);
        frame.kind = Frame::Kind::end;
        frame.outcome.result = HttpOutcome::Result(result);
        frame.outcome.status = status;
    }
    if (in.status() != QDataStream::Ok) {
        broken_ = true;
        return std::nullopt;
    }
    frame.status = status;
    return frame;
}

} // namespace HttpWire
