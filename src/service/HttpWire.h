#pragma once

#include "service/HttpTransfer.h"
#include "service/HttpWireFormat.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// What goes between performHttp() and its helper process over their socket: the request one way
// (everything but the progress function, which stays with the caller); the answer's pieces and
// then its outcome the other way, each one frame. The bytes are HttpWireFormat's, which the helper
// shares; this is their face for the program's types.
namespace HttpWire {

QByteArray encodeRequest(const HttpRequest& request);
std::optional<HttpRequest> decodeRequest(const QByteArray& bytes);

QByteArray bodyFrame(long status, QByteArrayView piece);
QByteArray endFrame(const HttpOutcome& outcome);

struct Frame {
    enum class Kind { body, end };
    Kind kind = Kind::body;
    long status = 0;
    QByteArray piece;    // body
    HttpOutcome outcome; // end
};

// Takes the frames off a stream of bytes as they arrive.
class FrameReader {
public:
    // False when the bytes are no frames (the reader then stays broken).
    bool feed(QByteArrayView bytes);
    std::optional<Frame> next();
    bool broken() const { return broken_; }
    bool midFrame() const { return buffer_.size() > start_; }

private:
    QByteArray buffer_;
    qsizetype start_ = 0; // where the frames not yet taken begin
    bool broken_ = false;
};

} // namespace HttpWire
