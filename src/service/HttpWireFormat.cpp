#include "service/HttpWireFormat.h"

namespace HttpWire {

namespace {

constexpr std::size_t headerBytes = 5;
// Far above any piece libcurl hands over at once (16 KB) or any error text.
constexpr uint32_t largestFrame = 1u << 20;

enum : uint8_t { bodyKind = 'B', endKind = 'E' };

void putNumber(std::string& out, uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void putBytes(std::string& out, std::string_view bytes)
{
    putNumber(out, uint32_t(bytes.size()));
    out.append(bytes);
}

// Takes values off the front of some bytes; once one is missing or out of range, it stays failed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    uint32_t number()
    {
        if (!need(4))
            return 0;
        const auto byte = [&](std::size_t i) { return uint32_t(uint8_t(rest_[i])); };
        const uint32_t value = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        rest_.remove_prefix(4);
        return value;
    }

    uint8_t byte()
    {
        if (!need(1))
            return 0;
        const uint8_t value = uint8_t(rest_[0]);
        rest_.remove_prefix(1);
        return value;
    }

    // Only 0 or 1: any other byte would read as a request that writes back differently.
    bool flag()
    {
        const uint8_t value = byte();
        ok_ = ok_ && value <= 1;
        return value == 1;
    }

    std::string_view bytes()
    {
        const uint32_t length = number();
        if (!need(length))
            return {};
        const std::string_view value = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return value;
    }

    std::string_view rest()
    {
        const std::string_view value = rest_;
        rest_ = {};
        return value;
    }

private:
    bool need(std::size_t count)
    {
        ok_ = ok_ && rest_.size() >= count;
        return ok_;
    }

    std::string_view rest_;
    bool ok_ = true;
};

std::string frame(uint8_t kind, std::string_view payload)
{
    std::string bytes;
    bytes.reserve(headerBytes + payload.size());
    putNumber(bytes, uint32_t(payload.size() + 1));
    bytes += char(kind);
    bytes.append(payload);
    return bytes;
}

} // namespace

std::string writeRequest(const WireRequest& request)
{
    std::string out;
    putBytes(out, request.method);
    putBytes(out, request.url);
    putNumber(out, uint32_t(request.headers.size()));
    for (const auto& [name, value] : request.headers) {
        putBytes(out, name);
        putBytes(out, value);
    }
    putBytes(out, request.body);
    putNumber(out, uint32_t(request.idleTimeoutSeconds));
    putNumber(out, uint32_t(request.deadlineSeconds));
    out += char(request.noCache);
    out += char(request.followRedirects);
    return out;
}

std::optional<WireRequest> readRequest(std::string_view bytes)
{
    Reader in(bytes);
    WireRequest request;
    request.method = in.bytes();
    request.url = in.bytes();
    // One by one: nothing is set aside for a count that the bytes may not hold.
    for (uint32_t headers = in.number(), i = 0; i < headers && in.ok(); ++i) {
        const std::string_view name = in.bytes();
        request.headers.emplace_back(name, in.bytes());
    }
    request.body = in.bytes();
    request.idleTimeoutSeconds = int32_t(in.number());
    request.deadlineSeconds = int32_t(in.number());
    request.noCache = in.flag();
    request.followRedirects = in.flag();
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return request;
}

std::string writeBodyFrame(int32_t status, std::string_view piece)
{
    std::string payload;
    payload.reserve(4 + piece.size());
    putNumber(payload, uint32_t(status));
    payload.append(piece);
    return frame(bodyKind, payload);
}

std::string writeEndFrame(const WireOutcome& outcome)
{
    std::string payload;
    payload += char(outcome.result);
    putNumber(payload, uint32_t(outcome.status));
    putBytes(payload, outcome.error);
    return frame(endKind, payload);
}

std::ptrdiff_t takeFrame(std::string_view bytes, WireFrame& frame)
{
    if (bytes.size() < headerBytes)
        return 0;
    Reader header(bytes.substr(0, headerBytes));
    const uint32_t length = header.number();
    const uint8_t kind = header.byte();
    if (length < 1 || length > largestFrame || (kind != bodyKind && kind != endKind))
        return -1;
    if (bytes.size() < 4 + std::size_t(length))
        return 0;

    Reader in(bytes.substr(headerBytes, length - 1));
    frame = {};
    if (kind == bodyKind) {
        frame.status = int32_t(in.number());
        frame.piece = in.rest();
    } else {
        const uint8_t result = in.byte();
        frame.end = true;
        frame.outcome.result = WireResult(result);
        frame.outcome.status = int32_t(in.number());
        frame.outcome.error = in.bytes();
        frame.status = frame.outcome.status;
        if (result > uint8_t(WireResult::transportError) || !in.atEnd())
            return -1;
    }
    return in.ok() ? std::ptrdiff_t(4 + length) : -1;
}

} // namespace HttpWire
