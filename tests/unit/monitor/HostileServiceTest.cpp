// The monitor against a service that misbehaves: what reaches the log, the panel and the main thread.
#include "MonitorFixture.h"

#include <atomic>

namespace {

using HostileService = MonitorTest;

// The moderation refusal quotes the flagged part of the draft in its metadata; an error page may
// quote anything. Neither may reach the log.
TEST_F(HostileService, FailuresAreLoggedWithTheMessageOrTheStatusOnly)
{
    const QString secret = QStringLiteral("meet me at 12 Quiet Lane");
    const QByteArray moderation =
        R"({"error":{"code":403,"message":"Input was flagged","metadata":{"flagged_input":")" +
        secret.toUtf8() + R"(","reasons":["pii"]}},"user_id":"u-7"})";
    const struct {
        const char* name;
        ChatCompletionsServer::Response response;
        QString line;
    } cases[] = {
        {"moderation", ChatCompletionsServer::error(403, moderation),
         QStringLiteral(" Claude Haiku 4.5 failed: OpenRouter HTTP 403: Input was flagged\n")},
        {"error page",
         ChatCompletionsServer::error(502, "<p>upstream choked on " + secret.toUtf8() + "</p>", "text/html"),
         QStringLiteral(" Claude Haiku 4.5 failed: OpenRouter HTTP 502\n")},
        {"endless", ChatCompletionsServer::endlessContent(QStringLiteral("and more ")),
         QStringLiteral(" Claude Haiku 4.5 failed: OpenRouter's answer was far longer than asked for\n")},
    };
    focusBox();
    int round = 0;
    for (const auto& c : cases) {
        server.setHandler([response = c.response](const auto&) { return response; });
        TestEnvironment::clearLog();
        RecordingPanel::calls().clear();
        type(secret + QString(++round, u'!'));
        tickFor(0.6);
        ASSERT_TRUE(waitForLog(c.line)) << c.name << "\n" << log().toStdString();
        EXPECT_TRUE(waitForCall(QStringLiteral("hide"))) << c.name;
        EXPECT_FALSE(log().contains(QStringLiteral("Quiet Lane"))) << c.name;
    }
}

// However many events the service sends, the main queue holds at most one hand-off per stream.
TEST_F(HostileService, ChunksReachTheMainThreadOneHandOffAtATime)
{
    QStringList fragments;
    for (int i = 0; i < 400; ++i)
        fragments << QStringLiteral("w%1 ").arg(i % 10);
    const QString whole = fragments.join(QString());
    ChatCompletionsServer::Response response = ChatCompletionsServer::streamed(fragments);
    auto sent = std::make_shared<std::atomic_bool>(false);
    const int last = int(response.pieces.size()) - 1;
    response.written = [sent, last](int piece) {
        if (piece == last)
            sent->store(true);
    };
    server.setHandler([=](const auto&) { return response; });

    focusBox();
    type(QString(400, u'd'));
    const qsizetype idle = desk.queue.pendingCount();
    tickAfter(0.6); // the request starts; nothing it sends is run until the queue is drained
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sent->load() && std::chrono::steady_clock::now() < end)
        QThread::msleep(5);
    // The request has read everything once the queue stops growing.
    for (qsizetype seen = -1; seen != desk.queue.pendingCount() && std::chrono::steady_clock::now() < end;) {
        seen = desk.queue.pendingCount();
        QThread::msleep(300);
    }
    EXPECT_LE(desk.queue.pendingCount() - idle, 3)
        << "one hand-off, the completion, and the next poll at most";

    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 ") + whole.trimmed()));
    EXPECT_EQ(probe().buffer(0), whole);
}

} // namespace
