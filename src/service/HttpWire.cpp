#include "service/HttpWire.h"

#include "service/HttpWireFormat.h"

namespace HttpWire {

namespace {

static_assert(int(WireResult::completed) == int(HttpOutcome::Result::completed) &&
              int(WireResult::stopped) == int(HttpOutcome::Result::stopped) &&
              int(WireResult::cancelled) == int(HttpOutcome::Result::cancelled) &&
              int(WireResult::transportError) == int(HttpOutcome::Result::transportError));

std::string_view view(QByteArrayView bytes)
{
    return {bytes.data(), std::size_t(bytes.size())};
}

QByteArray bytesOf(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

QByteArray encodeRequest(const HttpRequest& request)
{
    WireRequest wire;
    wire.method = view(request.method);
    wire.url = utf8(request.url);
    for (const auto& [name, value] : request.headers)
        wire.headers.emplace_back(view(name), view(value));
    wire.body = view(request.body);
    wire.idleTimeoutSeconds = request.idleTimeoutSeconds;
    wire.deadlineSeconds = request.deadlineSeconds;
    wire.noCache = request.noCache;
    wire.followRedirects = request.followRedirects;
    return bytesOf(writeRequest(wire));
}

std::optional<HttpRequest> decodeRequest(const QByteArray& bytes)
{
    const std::optional<WireRequest> wire = readRequest(view(bytes));
    if (!wire)
        return std::nullopt;
    HttpRequest request;
    request.method = bytesOf(wire->method);
    request.url = text(wire->url);
    for (const auto& [name, value] : wire->headers)
        request.headers.append({bytesOf(name), bytesOf(value)});
    request.body = bytesOf(wire->body);
    request.idleTimeoutSeconds = wire->idleTimeoutSeconds;
    request.deadlineSeconds = wire->deadlineSeconds;
    request.noCache = wire->noCache;
    request.followRedirects = wire->followRedirects;
    return request;
}

QByteArray bodyFrame(long status, QByteArrayView piece)
{
    return bytesOf(writeBodyFrame(int32_t(status), view(piece)));
}

QByteArray endFrame(const HttpOutcome& outcome)
{
    return bytesOf(writeEndFrame({WireResult(outcome.result), int32_t(outcome.status), utf8(outcome.error)}));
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
    if (broken_)
        return std::nullopt;
    WireFrame wire;
    const std::ptrdiff_t taken = takeFrame(view(QByteArrayView(buffer_).sliced(start_)), wire);
    if (taken < 0)
        broken_ = true;
    if (taken <= 0)
        return std::nullopt;
    start_ += qsizetype(taken);

    Frame frame;
    frame.status = wire.status;
    if (wire.end) {
        frame.kind = Frame::Kind::end;
        frame.outcome = {HttpOutcome::Result(wire.outcome.result), wire.outcome.status,
                         text(wire.outcome.error)};
    } else {
        frame.piece = bytesOf(wire.piece);
    }
    return frame;
}

} // namespace HttpWire
