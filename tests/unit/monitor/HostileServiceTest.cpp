// The monitor against a service that misbehaves: what reaches the log, the panel and the main thread.
#include "MonitorFixture.h"

#include "service/OpenRouterClient.h"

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
         QStringLiteral(" Claude Haiku 4.5 rejected: over %1 chars for a 27-char draft (answered instead "
                        "of rewriting, stopped reading)\n")
             .arg(OpenRouterClient::answerBound(SuggestionKind::rewrite, secret + QStringLiteral("!!!")))},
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

// However many events the service sends, the main queue holds at most one hand-off per stream. The
// request runs on the test's thread, so the queue is counted once the request has read everything.
class QueuedRequests : public MonitorTest {
protected:
    QueuedRequests() : MonitorTest(FakeBackground::Mode::queued) {}
};

TEST_F(QueuedRequests, ChunksReachTheMainThreadOneHandOffAtATime)
{
    QStringList fragments;
    for (int i = 0; i < 400; ++i)
        fragments << QStringLiteral("w%1 ").arg(i % 10);
    const QString whole = fragments.join(QString());
    const ChatCompletionsServer::Response response = ChatCompletionsServer::streamed(fragments);
    server.setHandler([=](const auto&) { return response; });

    focusBox();
    type(QString(400, u'd'));
    tickAfter(0.6); // the request starts
    ASSERT_EQ(desk.background.pendingCount(), 1);
    const qsizetype idle = desk.queue.pendingCount();
    ASSERT_EQ(desk.background.runPending(), 1);
    EXPECT_EQ(desk.queue.pendingCount() - idle, 2) << "one hand-off and the completion";

    desk.queue.runDue();
    EXPECT_EQ(RecordingPanel::callsStartingWith(QStringLiteral("finish 0 ")),
              QStringList{QStringLiteral("finish 0 ") + whole.trimmed() + QStringLiteral(" 0.0s")});
    EXPECT_EQ(probe().buffer(0), whole);
}

} // namespace
