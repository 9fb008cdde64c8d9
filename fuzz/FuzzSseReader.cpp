// The event-stream reader against any bytes, cut into any pieces: no crash, bounded memory, and
// the lines never depend on how the bytes were split.
#include "service/SseReader.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 17; // the first byte chooses how the rest is cut
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const auto read = [&](qsizetype step) {
        SseLineReader reader;
        QList<QByteArray> lines;
        const auto collect = [&](QByteArrayView line) {
            parseSseLine(line);
            lines << line.toByteArray();
            return true;
        };
        for (qsizetype i = 0; i < bytes.size(); i += step)
            reader.feed(bytes.sliced(i, std::min(step, bytes.size() - i)), collect);
        reader.finish(collect);
        return lines;
    };
    if (read(piece) != read(bytes.size() + 1))
        std::abort();
    return 0;
}
