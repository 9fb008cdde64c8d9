// The `scrivlo rewrite` and `scrivlo reply` commands, and what every start does to Scrivlo's own
// files, run as a user would.
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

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
        {{QStringLiteral("uninstall"), QStringLiteral("--help")}, {QStringLiteral("-h, --help")}},
        {{QStringLiteral("inspect"), QStringLiteral("--help")},
         {QStringLiteral("--wait SECONDS"), QStringLiteral("--json"), QStringLiteral("--service"),
          QStringLiteral("-h, --help")}},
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
        const QString usage = run.out.section(u'\n', 0, 0);
        EXPECT_TRUE(usage == QStringLiteral("Usage: scrivlo ") + name ||
                    usage.startsWith(QStringLiteral("Usage: scrivlo ") + name + u' '))
            << run.out.toStdString();
        EXPECT_EQ(helpColumn(run.out, QStringLiteral("Options:")), c.options) << run.out.toStdString();
    }

    const Outcome top = scrivlo({QStringLiteral("--help")});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_EQ(
        helpColumn(top.out, QStringLiteral("Commands:")),
        (QStringList{QStringLiteral("rewrite"), QStringLiteral("reply"), QStringLiteral("update"),
                     QStringLiteral("uninstall"), QStringLiteral("inspect"), QStringLiteral("config")}));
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
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("--in-settings-file"),
          QStringLiteral("tone"), QStringLiteral("Friendly"), QStringLiteral("again")},
         QStringLiteral("scrivlo config: unexpected argument 'again'")},
        {{QStringLiteral("uninstall"), QStringLiteral("now")},
         QStringLiteral("scrivlo uninstall: unexpected argument 'now'")},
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

// Every path below `folder` with its whole mode (and a link's target), one a line, sorted.
std::string modesBelow(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QString line =
            QStringLiteral("%1 %2").arg(QDir(folder).relativeFilePath(path)).arg(info.st_mode, 0, 8);
        if (S_ISLNK(info.st_mode))
            line += QStringLiteral(" -> ") + QDir(folder).relativeFilePath(QFile::symLinkTarget(path));
        lines << line;
    }
    lines.sort();
    return lines.join(u'\n').toStdString();
}

// What an older version left: folders and files that others may read, which any start makes
// private without following a link out of Scrivlo's folders.
TEST(OwnFiles, AnyStartMakesThemPrivate)
{
    const QString home = TestEnvironment::freshFolder(QStringLiteral("older-home"));
    const auto plant = [&](const QString& path, mode_t mode) {
        const QString full = home + u'/' + path;
        if (path.endsWith(u'/'))
            ASSERT_TRUE(QDir().mkpath(full));
        else
            ASSERT_TRUE(TestEnvironment::writeFile(full, "openRouterAPIKey=sk-older\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(full).constData(), mode), 0);
    };
    plant(QStringLiteral("config/"), 0755);
    plant(QStringLiteral("config/Scrivlo/"), 0755);
    plant(QStringLiteral("config/Scrivlo/Scrivlo.conf"), 0644);
    plant(QStringLiteral("config/autostart/"), 0755);
    plant(QStringLiteral("config/autostart/scrivlo.desktop"), 0644); // the desktop's, not ours alone
    plant(QStringLiteral("state/"), 0755);
    plant(QStringLiteral("state/Scrivlo/"), 0755);
    plant(QStringLiteral("state/Scrivlo/Scrivlo.log"), 0644);
    plant(QStringLiteral("state/Scrivlo/Scrivlo.log.1"), 0664);
    plant(QStringLiteral("data/"), 0755);
    plant(QStringLiteral("data/Scrivlo/"), 0775);
    plant(QStringLiteral("data/Scrivlo/choices.csv"), 0644);
    plant(QStringLiteral("data/Scrivlo/old/"), 0777);
    plant(QStringLiteral("data/Scrivlo/old/notes"), 0666);
    plant(QStringLiteral("elsewhere/"), 0755);
    plant(QStringLiteral("elsewhere/file"), 0644);
    ASSERT_TRUE(
        QFile::link(home + QStringLiteral("/elsewhere"), home + QStringLiteral("/data/Scrivlo/folder-link")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/elsewhere/file"),
                            home + QStringLiteral("/state/Scrivlo/file-link")));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SCRIVLO_BINARY),
                  {QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("openRouterAPIKey")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_EQ(process.readAllStandardOutput(), "sk-older\n");

    EXPECT_EQ(modesBelow(home), "config 40755\n"
                                "config/Scrivlo 40700\n"
                                "config/Scrivlo/Scrivlo.conf 100600\n"
                                "config/autostart 40755\n"
                                "config/autostart/scrivlo.desktop 100644\n"
                                "data 40755\n"
                                "data/Scrivlo 40700\n"
                                "data/Scrivlo/choices.csv 100600\n"
                                "data/Scrivlo/folder-link 120777 -> elsewhere\n"
                                "data/Scrivlo/old 40700\n"
                                "data/Scrivlo/old/notes 100600\n"
                                "elsewhere 40755\n"
                                "elsewhere/file 100644\n"
                                "state 40755\n"
                                "state/Scrivlo 40700\n"
                                "state/Scrivlo/Scrivlo.log 100600\n"
                                "state/Scrivlo/Scrivlo.log.1 100600\n"
                                "state/Scrivlo/file-link 120777 -> elsewhere/file");
}

} // namespace
