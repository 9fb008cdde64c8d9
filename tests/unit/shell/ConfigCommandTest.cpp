// `scrivlo config`, run as a user would, against the settings file a running program reads.
#include "core/AppSettings.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class ConfigCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = TestEnvironment::freshFolder(QStringLiteral("config-command"));
        file = config + QStringLiteral("/Scrivlo/Scrivlo.conf");
        AppSettings::useFileForTesting(file); // this process plays the running program
    }
    void TearDown() override { TestEnvironment::freshSettings(); }

    // Without `keyring` the command finds no desktop keyring (no session bus).
    Outcome scrivlo(const QStringList& args, const std::optional<QByteArray>& input = std::nullopt,
                    bool keyring = false)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (keyring)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), PrivateSessionBus::shared(true).address());
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + config + QStringLiteral("/no-bus"));
        env.remove(QStringLiteral("OPENROUTER_API_KEY"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SCRIVLO_BINARY), QStringList{QStringLiteral("config")} + args);
        if (input)
            process.write(*input);
        process.closeWriteChannel();
        process.waitForFinished(30000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    static Preferences& d() { return AppSettings::shared().d(); }

    QString config;
    QString file;
};

// The key comes from standard input, so it stays out of the shell's history and the process list;
// one on the command line still works, with a warning. (Here into the settings file, as asked.)
TEST_F(ConfigCommandTest, TheKeyIsReadFromStandardInput)
{
    const QString key = QStringLiteral("openRouterAPIKey");
    const QString inFile = QStringLiteral("--in-settings-file");
    const struct {
        const char* name;
        QStringList args;
        std::optional<QByteArray> input;
        int exitCode;
        QString err;
        QString stored; // empty: nothing stored
    } cases[] = {
        {"piped", {inFile, key}, QByteArray("sk-or-piped\n"), 0, QString(), QStringLiteral("sk-or-piped")},
        {"CRLF", {inFile, key}, QByteArray("sk-or-crlf\r\n"), 0, QString(), QStringLiteral("sk-or-crlf")},
        {"no line break",
         {inFile, key},
         QByteArray("sk-or-bare"),
         0,
         QString(),
         QStringLiteral("sk-or-bare")},
        {"empty",
         {inFile, key},
         QByteArray(),
         2,
         QStringLiteral("scrivlo: no value for openRouterAPIKey on standard input (config unset "
                        "openRouterAPIKey removes it)\n"),
         QString()},
        {"on the command line",
         {inFile, key, QStringLiteral("sk-or-argv")},
         std::nullopt,
         0,
         QStringLiteral("scrivlo: warning: a key on the command line stays in the shell's history; `scrivlo "
                        "config set openRouterAPIKey` reads it from standard input\n"),
         QStringLiteral("sk-or-argv")},
        {"another setting", {QStringLiteral("tone")}, QByteArray("Friendly\n"), 0, QString(), QString()},
    };
    for (const auto& c : cases) {
        scrivlo({QStringLiteral("unset"), key});
        const Outcome outcome = scrivlo(QStringList{QStringLiteral("set")} + c.args, c.input);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(d().string(key).value_or(QString()), c.stored) << c.name;
    }
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Friendly"));
}

// Like the settings window, `config set openRouterAPIKey` and `config set serverAPIKey` keep the
// key in its own item of the desktop keyring; without one they refuse, say how else, and the file
// never holds the key.
TEST_F(ConfigCommandTest, TheKeyGoesToTheKeyringNeverTheFile)
{
    const struct {
        QString key, service;           // the setting and its item's attribute
        QString otherKey, otherService; // the other key, left alone
    } keys[] = {
        {QStringLiteral("openRouterAPIKey"), QStringLiteral("openrouter"), QStringLiteral("serverAPIKey"),
         QStringLiteral("server")},
        {QStringLiteral("serverAPIKey"), QStringLiteral("server"), QStringLiteral("openRouterAPIKey"),
         QStringLiteral("openrouter")},
    };
    PrivateSessionBus& bus = PrivateSessionBus::shared(true);
    ASSERT_TRUE(bus.keyringIsUp());
    const auto lookUp = [&bus](const QString& service) {
        return bus.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service});
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key.toStdString());
        QFile::remove(file);
        const QString refused =
            QStringLiteral(
                "Nothing was written. `scrivlo config set --in-settings-file %1` writes it into %2 "
                "instead, in clear text.\n")
                .arg(k.key, file);
        for (const QStringList& args : {QStringList{k.key}, QStringList{k.key, QStringLiteral("sk-argv")}}) {
            const Outcome outcome =
                scrivlo(QStringList{QStringLiteral("set")} + args, QByteArray("sk-argv\n"));
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_TRUE(outcome.err.startsWith(
                            QStringLiteral("scrivlo: cannot store the key in the desktop keyring: ")) ||
                        outcome.err.contains(QStringLiteral("warning")))
                << outcome.err.toStdString();
            EXPECT_TRUE(outcome.err.endsWith(refused)) << outcome.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(file)) << "nothing was written";

        ASSERT_EQ(scrivlo({QStringLiteral("set"), k.otherKey}, QByteArray("sk-other-item\n"), true).exitCode,
                  0);
        const Outcome stored = scrivlo({QStringLiteral("set"), k.key}, QByteArray("sk-kept\n"), true);
        EXPECT_EQ(stored.exitCode, 0);
        EXPECT_EQ(stored.err, QStringLiteral("scrivlo: the key is stored in the desktop keyring\n"));
        EXPECT_FALSE(QFile::exists(file)) << "the file holds no key";
        EXPECT_EQ(lookUp(k.service), QStringLiteral("sk-kept"));
        EXPECT_EQ(lookUp(k.otherService), QStringLiteral("sk-other-item"));
        EXPECT_EQ(scrivlo({QStringLiteral("get"), k.key}, std::nullopt, true).out,
                  QStringLiteral("sk-kept\n"));
        EXPECT_EQ(scrivlo({QStringLiteral("unset"), k.key}, std::nullopt, true).exitCode, 0);
        EXPECT_EQ(scrivlo({QStringLiteral("get"), k.key}, std::nullopt, true).exitCode, 1);
        EXPECT_EQ(lookUp(k.service), QString());
        EXPECT_EQ(lookUp(k.otherService), QStringLiteral("sk-other-item"));
        EXPECT_EQ(scrivlo({QStringLiteral("unset"), k.otherKey}, std::nullopt, true).exitCode, 0);
    }
}

// A key written by an older build (or with --in-settings-file) is taken out of the file once the
// keyring holds it.
TEST_F(ConfigCommandTest, StoringInTheKeyringRemovesTheOlderCopyFromTheFile)
{
    ASSERT_TRUE(PrivateSessionBus::shared(true).keyringIsUp());
    for (const QString& key : {QStringLiteral("openRouterAPIKey"), QStringLiteral("serverAPIKey")}) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_EQ(scrivlo({QStringLiteral("set"), QStringLiteral("--in-settings-file"), key},
                          QByteArray("sk-old\n"))
                      .exitCode,
                  0);
        EXPECT_EQ(d().string(key), QStringLiteral("sk-old"));
        const Outcome stored = scrivlo({QStringLiteral("set"), key}, QByteArray("sk-new\n"), true);
        EXPECT_EQ(stored.exitCode, 0);
        EXPECT_EQ(stored.err, QStringLiteral("scrivlo: the key is stored in the desktop keyring\n"
                                             "scrivlo: the older key in %1 was removed\n")
                                  .arg(file));
        EXPECT_FALSE(d().contains(key));
        EXPECT_EQ(scrivlo({QStringLiteral("unset"), key}, std::nullopt, true).exitCode, 0);
    }
}

TEST_F(ConfigCommandTest, SetValuesAreCheckedByTypeAndSeenByTheRunningProgram)
{
    EXPECT_TRUE(d().boolean(QStringLiteral("enabled")));
    const struct {
        QStringList set;
        QString got;
    } cases[] = {
        {{QStringLiteral("enabled"), QStringLiteral("OFF")}, QStringLiteral("false\n")},
        {{QStringLiteral("compareMode"), QStringLiteral("yes")}, QStringLiteral("true\n")},
        {{QStringLiteral("debounceMs"), QStringLiteral("800")}, QStringLiteral("800\n")},
        {{QStringLiteral("tone"), QStringLiteral("Grammar only")}, QStringLiteral("Grammar only\n")},
        {{QStringLiteral("faqKnowledge"), QStringLiteral("We open 9 to 5, Monday to Friday; closed Sunday")},
         QStringLiteral("We open 9 to 5, Monday to Friday; closed Sunday\n")},
        {{QStringLiteral("businessProfile"), QStringLiteral("Shop \"Corner\"\nsecond line")},
         QStringLiteral("Shop \"Corner\"\nsecond line\n")},
        // Shortcuts are kept in their written form; empty switches one off.
        {{QStringLiteral("shortcutPause"), QStringLiteral(" shift + alt+f5")},
         QStringLiteral("Alt+Shift+F5\n")},
        {{QStringLiteral("shortcutSuggestNow"), QString()}, QStringLiteral("\n")},
    };
    for (const auto& c : cases) {
        const Outcome set = scrivlo(QStringList{QStringLiteral("set")} + c.set);
        EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
        const Outcome get = scrivlo({QStringLiteral("get"), c.set[0]});
        EXPECT_EQ(get.exitCode, 0);
        EXPECT_EQ(get.out, c.got);
    }
    // The running program reads the file as it changed.
    EXPECT_FALSE(d().boolean(QStringLiteral("enabled")));
    EXPECT_TRUE(d().boolean(QStringLiteral("compareMode")));
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 800);
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Grammar only"));
    EXPECT_EQ(AppSettings::shared().knowledgeText(),
              QStringLiteral("We open 9 to 5, Monday to Friday; closed Sunday"));
    EXPECT_EQ(d().string(QStringLiteral("businessProfile")), QStringLiteral("Shop \"Corner\"\nsecond line"));

    const Outcome unset = scrivlo({QStringLiteral("unset"), QStringLiteral("enabled")});
    EXPECT_EQ(unset.exitCode, 0);
    EXPECT_EQ(scrivlo({QStringLiteral("get"), QStringLiteral("enabled")}).out, QStringLiteral("true\n"))
        << "the default";
    EXPECT_TRUE(d().boolean(QStringLiteral("enabled")));
}

TEST_F(ConfigCommandTest, WrongValuesAndUnknownKeysAreRefused)
{
    const struct {
        QStringList args;
        QString err;
    } cases[] = {
        {{QStringLiteral("set"), QStringLiteral("enabled"), QStringLiteral("maybe")},
         QStringLiteral("enabled takes true or false")},
        {{QStringLiteral("set"), QStringLiteral("minChars"), QStringLiteral("eight")},
         QStringLiteral("minChars takes a whole number")},
        // The ranges the settings window offers.
        {{QStringLiteral("set"), QStringLiteral("debounceMs"), QStringLiteral("299")},
         QStringLiteral("scrivlo: debounceMs takes a whole number from 300 to 1500, not \"299\"\n")},
        {{QStringLiteral("set"), QStringLiteral("minChars"), QStringLiteral("101")},
         QStringLiteral("scrivlo: minChars takes a whole number from 1 to 100, not \"101\"\n")},
        {{QStringLiteral("set"), QStringLiteral("maxChars"), QStringLiteral("-1")},
         QStringLiteral("maxChars takes a whole number from 0 to")},
        {{QStringLiteral("set"), QStringLiteral("tone"), QStringLiteral("Loud")},
         QStringLiteral("\"Professional\", \"Friendly\", \"Concise\", \"Grammar only\"")},
        {{QStringLiteral("set"), QStringLiteral("faqEntries"), QStringLiteral("[{\"question\":\"q\"}]")},
         QStringLiteral("faqEntries takes a JSON array")},
        {{QStringLiteral("set"), QStringLiteral("colour"), QStringLiteral("red")},
         QStringLiteral("unknown setting \"colour\"; known settings: model, secondModel, compareMode, tone, "
                        "debounceMs, minChars, maxChars, enabled, assistantMode, businessProfile, "
                        "faqEntries, faqKnowledge, openRouterAPIKey, service, serverURL, serverAPIKey, "
                        "shortcutSuggestNow, shortcutPause, debugAcceptOnce, automaticUpdateChecks, "
                        "skippedUpdateVersion")},
        // A shortcut never takes a key typing needs.
        {{QStringLiteral("set"), QStringLiteral("shortcutPause"), QStringLiteral("Shift+P")},
         QStringLiteral("scrivlo: shortcutPause: \"Shift+P\" is typing; add Ctrl, Alt or Super\n")},
        {{QStringLiteral("set"), QStringLiteral("shortcutSuggestNow"), QStringLiteral("Hyper+Space")},
         QStringLiteral(
             "scrivlo: shortcutSuggestNow: \"Hyper\" is no modifier (use Ctrl, Alt, Shift or Super)\n")},
        {{QStringLiteral("set"), QStringLiteral("service"), QStringLiteral("ollama")},
         QStringLiteral("scrivlo: service is \"openrouter\" or \"openai-compatible\", not \"ollama\"\n")},
        // The key and the chats go with every request: plain http only to this computer or a LAN.
        {{QStringLiteral("set"), QStringLiteral("serverURL"), QStringLiteral("http://203.0.113.5:8000/v1")},
         QStringLiteral("scrivlo: The server address must use https (plain http only for this computer or a "
                        "private network address): http://203.0.113.5:8000/v1\n")},
        {{QStringLiteral("set"), QStringLiteral("serverURL"), QStringLiteral("127.0.0.1:11434")},
         QStringLiteral("scrivlo: The server address is not a web address")},
        {{QStringLiteral("get"), QStringLiteral("Enabled")}, QStringLiteral("unknown setting \"Enabled\"")},
        {{QStringLiteral("unset"), QStringLiteral("nope")}, QStringLiteral("unknown setting \"nope\"")},
        {{QStringLiteral("set"), QStringLiteral("enabled")},
         QStringLiteral("scrivlo: no value for enabled on standard input")},
        {{}, QStringLiteral("use config list")},
    };
    for (const auto& c : cases) {
        const Outcome run = scrivlo(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(file)) << "nothing was written";
}

TEST_F(ConfigCommandTest, ListShowsEveryKeyAndHidesTheServiceKey)
{
    ASSERT_EQ(scrivlo({QStringLiteral("set"), QStringLiteral("--in-settings-file"),
                       QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-secret")})
                  .exitCode,
              0);
    ASSERT_EQ(scrivlo({QStringLiteral("set"), QStringLiteral("--in-settings-file"),
                       QStringLiteral("serverAPIKey"), QStringLiteral("local-secret")})
                  .exitCode,
              0);
    ASSERT_EQ(scrivlo({QStringLiteral("set"), QStringLiteral("serverURL"),
                       QStringLiteral(" http://192.168.1.20:8080/v1/ ")})
                  .exitCode,
              0);
    ASSERT_EQ(
        scrivlo({QStringLiteral("set"), QStringLiteral("businessProfile"), QStringLiteral("Shop, est. 1990")})
            .exitCode,
        0);
    ASSERT_EQ(scrivlo({QStringLiteral("set"), QStringLiteral("faqEntries"),
                       QStringLiteral("[{\"id\":\"8C4A0D0E-2F0B-4F7A-9D55-3C1E2B7A9F10\",\"question\":\"Open?"
                                      "\",\"answer\":\"9 to 5\"}]")})
                  .exitCode,
              0);
    const Outcome run = scrivlo({QStringLiteral("list")});
    EXPECT_EQ(run.exitCode, 0);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 21);
    EXPECT_TRUE(lines.contains(QStringLiteral("model=anthropic/claude-haiku-4.5 (default)")))
        << run.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("businessProfile=\"Shop, est. 1990\"")))
        << run.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("openRouterAPIKey (set; shown by get)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("faqKnowledge (not set)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("service=openrouter (default)"))) << run.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("shortcutPause=Ctrl+Alt+P (default)")))
        << run.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("serverURL=http://192.168.1.20:8080/v1")))
        << run.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("serverAPIKey (set; shown by get)")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("sk-secret")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("local-secret")));
    EXPECT_EQ(AppSettings::shared().faqEntries().value(0).answer, QStringLiteral("9 to 5"));
    EXPECT_EQ(scrivlo({QStringLiteral("get"), QStringLiteral("openRouterAPIKey")}).out,
              QStringLiteral("sk-secret\n"));
}

} // namespace
