// The `scrivlo rewrite` and `scrivlo reply` commands, run as a user would.
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class CommandLineTest : public ::testing::Test {
protected:
    Outcome scrivlo(const QStringList& args, const QByteArray& input = {}, const QString& url = {},
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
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

// The first column of a help text's section ("Options:", "Commands:"), up to the blank line.
QStringList helpColumn(const QString& help, const QString& section)
{
    QStringList names;
    const qsizetype start = help.indexOf(u'\n' + section + u'\n');
    if (start < 0)
        return {QStringLiteral("no section ") + section};
    for (const QString& line : help.mid(start + section.size() + 2).split(u'\n')) {
        if (line.isEmpty())
            break;
        if (!line.startsWith(QStringLiteral("   "))) // not a wrapped description
            names << line.trimmed().section(QStringLiteral("  "), 0, 0);
    }
    return names;
}

// Each command explains itself, also where no display is reachable, and nothing is sent.
TEST_F(CommandLineTest, EveryCommandHasItsOwnHelp)
{
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const struct {
        QStringList args;
        QStringList options;
    } cases[] = {
        {{QStringLiteral("rewrite"), QStringLiteral("--help")},
         {QStringLiteral("--tone TONE"), QStringLiteral("--model ID"), QStringLiteral("-h, --help")}},
        {{QStringLiteral("reply"), QStringLiteral("-h")}, {QStringLiteral("-h, --help")}},
        {{QStringLiteral("update"), QStringLiteral("--help")},
         {QStringLiteral("--yes"), QStringLiteral("-h, --help")}},
        {{QStringLiteral("inspect"), QStringLiteral("--help")},
         {QStringLiteral("--wait SECONDS"), QStringLiteral("--json"), QStringLiteral("-h, --help")}},
        {{QStringLiteral("config"), QStringLiteral("--help")}, {QStringLiteral("-h, --help")}},
        {{QStringLiteral("panel-demo"), QStringLiteral("--help")},
         {QStringLiteral("--above X,Y,W,H"), QStringLiteral("--card STATE[:TEXT]"),
          QStringLiteral("--screenshots DIR"), QStringLiteral("-h, --help")}},
        {{QStringLiteral("--help"), QStringLiteral("rewrite")},
         {QStringLiteral("--tone TONE"), QStringLiteral("--model ID"), QStringLiteral("-h, --help")}},
    };
    for (const auto& c : cases) {
        const Outcome run = scrivlo(c.args, {}, {}, noDisplay);
        const QString name = c.args.first() == QStringLiteral("--help") ? c.args[1] : c.args[0];
        EXPECT_EQ(run.exitCode, 0) << c.args.join(u' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_EQ(run.err, QString()) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: scrivlo ") + name + u' '))
            << run.out.toStdString();
        EXPECT_EQ(helpColumn(run.out, QStringLiteral("Options:")), c.options) << run.out.toStdString();
    }

    const Outcome top = scrivlo({QStringLiteral("--help")});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_EQ(helpColumn(top.out, QStringLiteral("Commands:")),
              (QStringList{QStringLiteral("rewrite"), QStringLiteral("reply"), QStringLiteral("update"),
                           QStringLiteral("inspect"), QStringLiteral("config")}));
    EXPECT_EQ(helpColumn(top.out, QStringLiteral("Options:")),
              (QStringList{QStringLiteral("-h, --help"), QStringLiteral("--version")}));
    EXPECT_TRUE(server.requests().isEmpty());
}

// A misspelt option, a missing value or one argument too many: exit status 2, the reason and the
// usage on standard error, and no request.
TEST_F(CommandLineTest, UnknownOptionsAndStrayArgumentsAreRefusedUnsent)
{
    const Outcome tonee =
        scrivlo({QStringLiteral("rewrite"), QStringLiteral("--tonee"), QStringLiteral("x")});
    EXPECT_EQ(tonee.exitCode, 2);
    EXPECT_EQ(tonee.out, QString());
    EXPECT_EQ(tonee.err, QStringLiteral("scrivlo rewrite: Unknown option 'tonee'.\n"
                                        "Usage: scrivlo rewrite [--tone TONE] [--model ID] [TEXT...]\n"
                                        "See \"scrivlo rewrite --help\".\n"));
    const struct {
        QStringList args;
        QString firstLine;
    } cases[] = {
        {{QStringLiteral("rewrite"), QStringLiteral("make it"), QStringLiteral("--tonee"),
          QStringLiteral("x")},
         QStringLiteral("scrivlo rewrite: Unknown option 'tonee'.")},
        {{QStringLiteral("rewrite"), QStringLiteral("-x"), QStringLiteral("hello")},
         QStringLiteral("scrivlo rewrite: Unknown option 'x'.")},
        {{QStringLiteral("rewrite"), QStringLiteral("hello"), QStringLiteral("--tone")},
         QStringLiteral("scrivlo rewrite: Missing value after '--tone'.")},
        {{QStringLiteral("rewrite"), QStringLiteral("--tone"), QStringLiteral("Friendly"),
          QStringLiteral("--tone"), QStringLiteral("Concise"), QStringLiteral("hello")},
         QStringLiteral("scrivlo rewrite: --tone given more than once")},
        {{QStringLiteral("reply"), QStringLiteral("a.txt"), QStringLiteral("b.txt")},
         QStringLiteral("scrivlo reply: unexpected argument 'b.txt'")},
        {{QStringLiteral("reply"), QStringLiteral("--file"), QStringLiteral("a.txt")},
         QStringLiteral("scrivlo reply: Unknown option 'file'.")},
        {{QStringLiteral("update"), QStringLiteral("now")},
         QStringLiteral("scrivlo update: unexpected argument 'now'")},
        {{QStringLiteral("update"), QStringLiteral("--force")},
         QStringLiteral("scrivlo update: Unknown option 'force'.")},
        {{QStringLiteral("inspect"), QStringLiteral("--wait")},
         QStringLiteral("scrivlo inspect: Missing value after '--wait'.")},
        {{QStringLiteral("inspect"), QStringLiteral("field")},
         QStringLiteral("scrivlo inspect: unexpected argument 'field'")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("tone"), QStringLiteral("Friendly"),
          QStringLiteral("again")},
         QStringLiteral("scrivlo config: unexpected argument 'again'")},
        {{QStringLiteral("config"), QStringLiteral("--all"), QStringLiteral("list")},
         QStringLiteral("scrivlo config: Unknown option 'all'.")},
        {{QStringLiteral("--tonee"), QStringLiteral("rewrite")},
         QStringLiteral("scrivlo: Unknown option 'tonee'.")},
    };
    for (const auto& c : cases) {
        const Outcome run = scrivlo(c.args, "from stdin");
        EXPECT_EQ(run.exitCode, 2) << c.args.join(u' ').toStdString();
        EXPECT_EQ(run.out, QString()) << c.args.join(u' ').toStdString();
        EXPECT_EQ(run.err.section(u'\n', 0, 0), c.firstLine) << run.err.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// After "--" a word that begins with a dash is the draft; "-" as the FILE of reply is standard input.
TEST_F(CommandLineTest, WordsAfterTwoDashesAreText)
{
    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Done.")}));
    Outcome run = scrivlo({QStringLiteral("rewrite"), QStringLiteral("--"), QStringLiteral("--tonee"),
                           QStringLiteral("-5% off")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Done.\n"));
    EXPECT_TRUE(server.requests().last().body.contains("<draft>\\n--tonee -5% off\\n</draft>"))
        << server.requests().last().body.toStdString();

    server.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Yes.")}));
    run = scrivlo({QStringLiteral("reply"), QStringLiteral("-")}, "«customer» Open today?");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Yes.\n"));
    EXPECT_EQ(server.requests().size(), 2);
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
