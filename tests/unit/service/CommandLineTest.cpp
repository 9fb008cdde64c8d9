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
    Outcome scrivlo(const QStringList& args, const QByteArray& input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCRIVLO_API_URL"), server.url());
        env.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-cli"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), TestEnvironment::freshFolder(QStringLiteral("cli-config")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SCRIVLO_BINARY), args);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(30000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    ChatCompletionsServer server;
};

TEST_F(CommandLineTest, RewritePrintsTheFinalTextOnce)
{
    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Hello, "), QStringLiteral("world.")}));
    const Outcome run = scrivlo({QStringLiteral("rewrite"), QStringLiteral("--tone"), QStringLiteral("Grammar only"),
                             QStringLiteral("hello"), QStringLiteral("world")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Hello, world.\n"));
    const QJsonObject body = server.requests().first().json();
    const QString system = body.value(QStringLiteral("messages")).toArray().first().toObject().value(QStringLiteral("content")).toString();
    EXPECT_TRUE(system.contains(QStringLiteral("Correct grammar, spelling, punctuation, and capitalization only.")));
    EXPECT_TRUE(body.value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("content")).toString().contains(QStringLiteral("<draft>\nhello world\n</draft>")));
}

TEST_F(CommandLineTest, RewriteReadsStandardInputAndReportsFailures)
{
    server.enqueue(ChatCompletionsServer::error(429, R"({"error":"slow down"})"));
    const Outcome run = scrivlo({QStringLiteral("rewrite")}, "from stdin");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("OpenRouter HTTP 429: {\"error\":\"slow down\"}\n"));
    EXPECT_TRUE(server.requests().first().body.contains("from stdin"));
}

TEST_F(CommandLineTest, UsageErrorsNameWhatIsAccepted)
{
    const Outcome run = scrivlo({QStringLiteral("rewrite"), QStringLiteral("--tone"), QStringLiteral("Loud"), QStringLiteral("x")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("\"Professional\", \"Friendly\", \"Concise\", \"Grammar only\""))) << run.err.toStdString();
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
    EXPECT_TRUE(server.requests().first().body.contains("<conversation>\\n«customer» Are you open on Friday?"));

    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("SKIP")}));
    run = scrivlo({QStringLiteral("reply")}, "«you» Thanks!");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QString());

    run = scrivlo({QStringLiteral("reply"), QStringLiteral("/nonexistent/chat.txt")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("/nonexistent/chat.txt")));
}

} // namespace
