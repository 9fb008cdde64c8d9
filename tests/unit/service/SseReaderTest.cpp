#include "service/SseReader.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

QList<QByteArray> splitInPieces(const QByteArray& stream, qsizetype pieceSize)
{
    SseLineReader reader;
    QList<QByteArray> lines;
    const auto collect = [&](QByteArrayView line) {
        lines << line.toByteArray();
        return true;
    };
    for (qsizetype i = 0; i < stream.size(); i += pieceSize)
        reader.feed(QByteArrayView(stream).sliced(i, std::min(pieceSize, stream.size() - i)), collect);
    reader.finish(collect);
    return lines;
}

TEST(SseLineReader, EveryLineEndingAndEverySplitGiveTheSameLines)
{
    const QList<QByteArray> expected{"data: a", "", "data: b", "", ": comment", "data: c", "", "last"};
    for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
        QByteArray stream;
        for (qsizetype i = 0; i < expected.size(); ++i)
            stream += expected[i] + (i + 1 < expected.size() ? end : QByteArray());
        for (qsizetype piece : {1, 2, 3, 7, 1000})
            EXPECT_EQ(splitInPieces(stream, piece), expected)
                << "ending " << end.toHex().constData() << " piece " << piece;
    }
}

TEST(SseLineReader, StopsWhenTheConsumerSaysSo)
{
    SseLineReader reader;
    int seen = 0;
    EXPECT_FALSE(reader.feed("one\ntwo\nthree\n", [&](QByteArrayView) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
}

TEST(SseLineReader, DropsAnOverlongLineAndKeepsGoing)
{
    SseLineReader reader;
    QList<QByteArray> lines;
    const auto collect = [&](QByteArrayView line) {
        lines << line.toByteArray();
        return true;
    };
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 5; ++i)
        reader.feed(chunk, collect);
    reader.feed("\nnext\n", collect);
    EXPECT_EQ(lines, QList<QByteArray>{"next"});
}

TEST(SseEvent, ParsesTheLinesOfAStreamedAnswer)
{
    using T = SseEvent::Type;
    const struct {
        const char* line;
        T type;
        QString text;
        bool finished = false;
    } cases[] = {
        {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", T::content, QStringLiteral("Hel")},
        {"data:{\"choices\":[{\"delta\":{\"content\":\"  \"}}]}\t", T::content, QStringLiteral("  ")},
        {"data: [DONE]", T::done, {}},
        {"data:[DONE]", T::done, {}},
        {"data: \t[DONE] ", T::done, {}},
        {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", T::ignored, {}},
        {R"(data: {"choices":[{"delta":{"content":null}}]})", T::ignored, {}},
        {R"(data: {"choices":[{"delta":{"content":""}}]})", T::ignored, {}},
        {R"(data: {"choices":[]})", T::ignored, {}},
        {R"(data: {"choices":[{"message":{"content":"x"}}]})", T::ignored, {}},
        {R"(data: [1,2])", T::ignored, {}},
        {"data: {broken", T::ignored, {}},
        {": OPENROUTER PROCESSING", T::ignored, {}},
        {"event: message", T::ignored, {}},
        {" data: [DONE]", T::ignored, {}},
        {"", T::ignored, {}},
        {R"(data: {"choices":[{"delta":{"content":"end."},"finish_reason":"stop"}]})", T::content,
         QStringLiteral("end."), true},
        {R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})", T::ignored, {}, true},
        {R"(data: {"choices":[{"finish_reason":"stop"}]})", T::ignored, {}, true},
        {R"(data: {"choices":[{"delta":{"content":"x"},"finish_reason":null}]})", T::content,
         QStringLiteral("x"), false},
        {R"(data: {"choices":[{"delta":{"content":"x"},"finish_reason":""}]})", T::content,
         QStringLiteral("x"), false},
        {R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})",
         T::error, QStringLiteral("Provider disconnected unexpectedly")},
    };
    for (const auto& c : cases) {
        const SseEvent event = parseSseLine(c.line);
        EXPECT_EQ(event.type, c.type) << c.line;
        EXPECT_EQ(event.text, c.text) << c.line;
        EXPECT_EQ(event.finished, c.finished) << c.line;
    }
}

} // namespace
