// The wire between the program and its HTTP helper: what one side writes, the other reads back
// whole, and bytes that are not exactly that are refused.
#include "service/HttpWire.h"

#include <gtest/gtest.h>

namespace {

HttpRequest everyField()
{
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("https://example.org/caf\u00e9?q=\U0001F600");
    request.headers = {{"Authorization", "Bearer k"}, {"X-Empty", ""}};
    request.body = QByteArray("{\"a\":1}\0tail", 12);
    request.idleTimeoutSeconds = 7;
    request.deadlineSeconds = -1;
    request.noCache = true;
    request.followRedirects = false;
    return request;
}

TEST(HttpWire, ARequestArrivesWholeAndNothingElseIsTakenForOne)
{
    const HttpRequest sent = everyField();
    const QByteArray bytes = HttpWire::encodeRequest(sent);
    const std::optional<HttpRequest> got = HttpWire::decodeRequest(bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->method, sent.method);
    EXPECT_EQ(got->url, sent.url);
    EXPECT_EQ(got->headers, sent.headers);
    EXPECT_EQ(got->body, sent.body);
    EXPECT_EQ(got->idleTimeoutSeconds, sent.idleTimeoutSeconds);
    EXPECT_EQ(got->deadlineSeconds, sent.deadlineSeconds);
    EXPECT_EQ(got->noCache, sent.noCache);
    EXPECT_EQ(got->followRedirects, sent.followRedirects);

    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(HttpWire::decodeRequest(bytes.first(cut))) << "cut at " << cut;
    EXPECT_FALSE(HttpWire::decodeRequest(bytes + '\0'));
    QByteArray badFlag = bytes;
    badFlag[badFlag.size() - 1] = 2; // follow-redirects is 0 or 1
    EXPECT_FALSE(HttpWire::decodeRequest(badFlag));
}

TEST(HttpWire, FramesArriveWholeHoweverTheBytesAreCut)
{
    const HttpOutcome outcome{HttpOutcome::Result::transportError, 503, QStringLiteral("d\u00e9j\u00e0 vu")};
    const QByteArray bytes = HttpWire::bodyFrame(200, "one") + HttpWire::bodyFrame(200, QByteArray("\0", 1)) +
                             HttpWire::endFrame(outcome);
    HttpWire::FrameReader reader;
    QList<HttpWire::Frame> frames;
    for (const char byte : bytes) {
        reader.feed(QByteArrayView(&byte, 1));
        while (std::optional<HttpWire::Frame> frame = reader.next())
            frames << *frame;
    }
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].piece, "one");
    EXPECT_EQ(frames[1].piece, QByteArray("\0", 1));
    EXPECT_EQ(frames[1].status, 200);
    EXPECT_EQ(frames[2].kind, HttpWire::Frame::Kind::end);
    EXPECT_EQ(frames[2].outcome.result, outcome.result);
    EXPECT_EQ(frames[2].outcome.status, 503);
    EXPECT_EQ(frames[2].outcome.error, outcome.error);
    EXPECT_FALSE(reader.midFrame());
    EXPECT_FALSE(reader.broken());
}

} // namespace
