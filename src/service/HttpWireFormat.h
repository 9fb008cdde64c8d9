#pragma once

// The bytes of the HTTP helper's wire, in plain C++: the helper (scrivlo-http) links no Qt, and the
// program reads and writes the same bytes through this code (HttpWire.h has its Qt face).
//
// Every number is big-endian; a byte string is a 4-byte length and its bytes; text is UTF-8.
// The request: method, URL, a 4-byte header count and each header's name and value, body, idle
// timeout, deadline (4-byte signed numbers), no-cache, follow-redirects (one byte each, 0 or 1).
// A frame: a 4-byte length of what follows, a kind byte, the payload; a body frame ('B') carries a
// 4-byte status and the piece, an end frame ('E') the result byte, a 4-byte status and the error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HttpWire {

// The version of this format, checked through the helper handshake before either side reads it.
// Bump it with every change to the frames or the request.
inline constexpr int version = 2;

struct WireRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int32_t idleTimeoutSeconds = 20;
    int32_t deadlineSeconds = 0;
    bool noCache = false;
    bool followRedirects = true;
};

// The values of HttpOutcome::Result, in its order.
enum class WireResult : uint8_t { completed, stopped, cancelled, transportError };

struct WireOutcome {
    WireResult result = WireResult::completed;
    int32_t status = 0;
    std::string error;
};

std::string writeRequest(const WireRequest& request);
// Nothing unless `bytes` are exactly one request.
std::optional<WireRequest> readRequest(std::string_view bytes);

std::string writeBodyFrame(int32_t status, std::string_view piece);
std::string writeEndFrame(const WireOutcome& outcome);

struct WireFrame {
    bool end = false;
    int32_t status = 0;
    std::string_view piece; // body: a view into the bytes given to takeFrame()
    WireOutcome outcome;    // end
};

// The frame at the start of `bytes`: the bytes it took, 0 while it has not all arrived, or -1 when
// the bytes are no frame.
std::ptrdiff_t takeFrame(std::string_view bytes, WireFrame& frame);

} // namespace HttpWire
