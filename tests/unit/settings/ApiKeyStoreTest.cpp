#include "support/FakeKeyring.h"

#include "core/AppSettings.h"
#include "settings/ApiKeyStore.h"
#include "settings/Autostart.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <future>

namespace {

class ApiKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override { TestEnvironment::freshSettings(); }
    void TearDown() override
    {
        AppSettings::setKeySource({});
        qunsetenv("OPENROUTER_API_KEY");
    }

    // The keyring calls on real threads, for the tests of requests that wait for them.
    FakeClock clock;
    FakeMainQueue queue{clock};
    FakeBackground threads{FakeBackground::Mode::threads};
};

TEST_F(ApiKeyStoreTest, KeyComesFromTheKeyringThenThePreferencesThenTheEnvironment)
{
    struct Case {
        const char* name;
        bool available;
        QString keyring, stored, env, expected;
    };
    const Case cases[] = {
        {"keyring wins", true, QStringLiteral("sk-ring"), QStringLiteral("sk-pref"), QStringLiteral("sk-env"),
         QStringLiteral("sk-ring")},
        {"empty keyring",
         true,
         {},
         QStringLiteral("sk-pref"),
         QStringLiteral("sk-env"),
         QStringLiteral("sk-pref")},
        {"no keyring", false, {}, {}, QStringLiteral("sk-env"), QStringLiteral("sk-env")},
        {"none", true, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment::freshSettings();
        FakeKeyring::State state;
        state.available = c.available;
        state.key = c.keyring;
        ApiKeyStore store(std::make_unique<FakeKeyring>(state), threads, queue);
        AppSettings::setKeySource([&store] { return store.keyForRequest(); });
        if (!c.stored.isEmpty())
            AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), c.stored);
        if (!c.env.isEmpty())
            qputenv("OPENROUTER_API_KEY", c.env.toUtf8());
        // A request on a worker waits for the keyring's first answer.
        EXPECT_EQ(std::async(std::launch::async, [] { return AppSettings::shared().apiKey(); }).get(),
                  c.expected);
        EXPECT_EQ(store.state(), c.available ? ApiKeyStore::State::ready : ApiKeyStore::State::unavailable);
        AppSettings::setKeySource({});
        qunsetenv("OPENROUTER_API_KEY");
    }
}

TEST_F(ApiKeyStoreTest, QuickStoresEndWithTheNewestKeyInTheKeyring)
{
    FakeKeyring::State state;
    ApiKeyStore store(std::make_unique<FakeKeyring>(state), threads, queue);
    ASSERT_TRUE(store.waitForIdle(10000));
    QString typed;
    for (QChar c : QStringLiteral("sk-or-v1-abcdef")) {
        typed += c;
        store.store(typed);
        EXPECT_EQ(store.keyForRequest(), typed); // seen at once, before the keyring has it
    }
    ASSERT_TRUE(store.waitForIdle(10000));
    EXPECT_EQ(state.key, typed);
    EXPECT_EQ(state.writes.last(), typed);
    EXPECT_LE(state.writes.size(), typed.size());
}

TEST_F(ApiKeyStoreTest, FailedWriteIsReportedAndTheKeyStillServesThisSession)
{
    FakeKeyring::State state;
    state.failWrites = true;
    ApiKeyStore store(std::make_unique<FakeKeyring>(state), threads, queue);
    ASSERT_TRUE(store.waitForIdle(10000));
    store.store(QStringLiteral("sk-1"));
    ASSERT_TRUE(store.waitForIdle(10000));
    EXPECT_EQ(store.error(), QStringLiteral("Cannot create an item in a locked collection"));
    EXPECT_EQ(store.key(), QStringLiteral("sk-1"));
}

// Keys stored while the first read runs: the newest is written after the read, by the same job, and
// beats what the read found; whoever waits for the load hears of it on the main thread, before the
// write is announced.
TEST_F(ApiKeyStoreTest, AKeyStoredDuringTheFirstReadIsWrittenAfterIt)
{
    FakeBackground background;
    FakeKeyring::State state;
    state.key = QStringLiteral("sk-old");
    ApiKeyStore store(std::make_unique<FakeKeyring>(state), background, queue);
    QStringList heard;
    QObject::connect(&store, &ApiKeyStore::changed, [&] { heard << QStringLiteral("changed"); });
    store.whenLoaded([&] { heard << QStringLiteral("loaded ") + store.key(); });
    store.store(QStringLiteral("sk-new"));
    store.store(QStringLiteral("sk-newer"));
    EXPECT_EQ(store.state(), ApiKeyStore::State::loading);
    EXPECT_EQ(store.key(), QStringLiteral("sk-newer"));

    EXPECT_EQ(background.runPending(), 1);
    EXPECT_EQ(state.writes, QStringList{QStringLiteral("sk-newer")});
    EXPECT_EQ(store.key(), QStringLiteral("sk-newer"));
    EXPECT_TRUE(heard.isEmpty()) << "nothing is told off the main thread";
    queue.runDue();
    EXPECT_EQ(heard, (QStringList{QStringLiteral("loaded sk-newer"), QStringLiteral("changed"),
                                  QStringLiteral("changed")}));
    EXPECT_TRUE(store.waitForIdle(0));

    store.store(QStringLiteral("sk-last")); // once loaded, a store is a job of its own
    EXPECT_EQ(background.runPending(), 1);
    EXPECT_EQ(state.writes.last(), QStringLiteral("sk-last"));
}

TEST(AutostartTest, ExecArgumentQuotesWhatTheDesktopEntryFormatReserves)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/usr/bin/scrivlo"), QStringLiteral("/usr/bin/scrivlo")},
        {QStringLiteral("/opt/My Apps/scrivlo"), QStringLiteral("\"/opt/My Apps/scrivlo\"")},
        {QStringLiteral("/opt/$HOME\"x`y\\z/scrivlo"),
         QStringLiteral("\"/opt/\\$HOME\\\"x\\`y\\\\z/scrivlo\"")},
        {QStringLiteral("/opt/100%/scrivlo"), QStringLiteral("/opt/100%%/scrivlo")},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Autostart::execArgument(path), expected) << path.toStdString();
}

TEST(AutostartTest, AHiddenEntryCountsAsOff)
{
    ASSERT_TRUE(Autostart::setEnabled(true, QStringLiteral("/usr/bin/scrivlo")));
    EXPECT_TRUE(Autostart::isEnabled());
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(Autostart::isEnabled());
    ASSERT_TRUE(Autostart::setEnabled(false, QString()));
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
}

} // namespace
