// The helper's wire format against any bytes, cut into any pieces: no crash, bounded memory, the
// frames never depend on how the bytes arrived, and a request decodes only to what encodes back to
// the same bytes.
#include "service/HttpWire.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

QList<QByteArray> framesOf(QByteArrayView bytes, qsizetype step)
{
    HttpWire::FrameReader reader;
    QList<QByteArray> frames;
    for (qsizetype i = 0; i < bytes.size() && !reader.broken(); i += step) {
        reader.feed(bytes.sliced(i, std::min(step, bytes.size() - i)));
        while (std::optional<HttpWire::Frame> frame = reader.next()) {
            // Each frame as it would be sent again.
            frames << (frame->kind == HttpWire::Frame::Kind::end
                           ? HttpWire::endFrame(frame->outcome)
                           : HttpWire::bodyFrame(frame->status, frame->piece));
        }
    }
    frames << QByteArray(reader.broken() ? "broken" : "whole");
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 23; // the first byte chooses how the rest is cut
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    if (framesOf(bytes, step) != framesOf(bytes, bytes.size() + 1))
        std::abort();
    if (const std::optional<HttpRequest> request = HttpWire::decodeRequest(bytes)) {
        const std::optional<HttpRequest> again = HttpWire::decodeRequest(HttpWire::encodeRequest(*request));
        if (!again || HttpWire::encodeRequest(*again) != HttpWire::encodeRequest(*request))
            std::abort();
    }
    return 0;
}
