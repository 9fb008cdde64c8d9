// The `scrivlo rewrite` and `scrivlo reply` commands, run as a user would.
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class CommandLineTest : public ::testing::Test {
protected:
    Outcome scrivlo(const QStringList& args, const QByteArray& input = {}, const QString& url = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCRIVLO_API_URL"), url.isEmpty() ? server.url() : url);
        env.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-cli"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   TestEnvironment::freshFolder(QStringLiteral("cli-config")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SCRIVLO_BINARY), args);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    ChatCompletionsServer server;
};

TEST_F(CommandLineTest, RewritePrintsTheFinalTextOnce)
{
    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Hello, "), QStringLiteral("world.")}));
    const Outcome run =
        scrivlo({QStringLiteral("rewrite"), QStringLiteral("--tone"), QStringLiteral("Grammar only"),
                 QStringLiteral("hello"), QStringLiteral("world")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Hello, world.\n"));
    const QJsonObject body = server.requests().first().json();
    const QString system = body.value(QStringLiteral("messages"))
                               .toArray()
                               .first()
                               .toObject()
                               .value(QStringLiteral("content"))
                               .toString();
    EXPECT_TRUE(
        system.contains(QStringLiteral("Correct grammar, spelling, punctuation, and capitalization only.")));
    EXPECT_TRUE(body.value(QStringLiteral("messages"))
                    .toArray()
                    .last()
                    .toObject()
                    .value(QStringLiteral("content"))
                    .toString()
                    .contains(QStringLiteral("<draft>\nhello world\n</draft>")));
}

TEST_F(CommandLineTest, RewriteReadsStandardInputAndReportsFailures)
{
    server.enqueue(ChatCompletionsServer::error(429, R"({"error":"slow down"})"));
    const Outcome run = scrivlo({QStringLiteral("rewrite")}, "from stdin");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("OpenRouter HTTP 429: slow down\n"));
    EXPECT_TRUE(server.requests().first().body.contains("from stdin"));
}

// Servers that misbehave on purpose: each request ends, with a failure that says why.
TEST_F(CommandLineTest, HostileServersEndInFailures)
{
    ChatCompletionsServer elsewhere;
    const QByteArray moderation =
        R"({"error":{"code":403,"message":"Input was flagged","metadata":{"flagged_input":"call me on 555 0199"}}})";
    const struct {
        const char* name;
        ChatCompletionsServer::Response response;
        QString err;
    } cases[] = {
        {"endless", ChatCompletionsServer::endlessContent(QString(1000, u'x')),
         QStringLiteral("OpenRouter's answer was far longer than asked for\n")},
        {"redirect", ChatCompletionsServer::redirect(307, elsewhere.url().toUtf8()),
         QStringLiteral("OpenRouter HTTP 307: moved\n")},
        {"moderation", ChatCompletionsServer::error(403, moderation),
         QStringLiteral("OpenRouter HTTP 403: Input was flagged\n")},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        const Outcome run = scrivlo({QStringLiteral("rewrite"), QStringLiteral("call me on 555 0199")});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, QString()) << c.name;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    const Outcome clear = scrivlo({QStringLiteral("rewrite"), QStringLiteral("x")}, {},
                                  QStringLiteral("http://example.org/api/v1/chat/completions"));
    EXPECT_EQ(clear.exitCode, 1);
    EXPECT_TRUE(clear.err.startsWith(QStringLiteral("The OpenRouter address must use https")))
        << clear.err.toStdString();
}

TEST_F(CommandLineTest, UsageErrorsNameWhatIsAccepted)
{
    const Outcome run = scrivlo(
        {QStringLiteral("rewrite"), QStringLiteral("--tone"), QStringLiteral("Loud"), QStringLiteral("x")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("\"Professional\", \"Friendly\", \"Concise\", \"Grammar only\"")))
        << run.err.toStdString();
    EXPECT_EQ(scrivlo({QStringLiteral("frobnicate")}).exitCode, 2);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CommandLineTest, ReplyDraftsFromAFileAndSkipPrintsNothing)
{
    const QString file = TestEnvironment::freshFolder(QStringLiteral("reply")) + QStringLiteral("/chat.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("«customer» Are you open on Friday?\n");
    out.close();

    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Yes, "), QStringLiteral("9 to 5.")}));
    Outcome run = scrivlo({QStringLiteral("reply"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Yes, 9 to 5.\n"));
    EXPECT_TRUE(
        server.requests().first().body.contains("<conversation>\\n«customer» Are you open on Friday?"));

    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("SKIP")}));
    run = scrivlo({QStringLiteral("reply")}, "«you» Thanks!");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QString());

    run = scrivlo({QStringLiteral("reply"), QStringLiteral("/nonexistent/chat.txt")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("/nonexistent/chat.txt")));
}

} // namespace
