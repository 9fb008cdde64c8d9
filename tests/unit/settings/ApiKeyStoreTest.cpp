#include "support/FakeKeyring.h"

#include "core/AppSettings.h"
#include "settings/ApiKeyStore.h"
#include "settings/Autostart.h"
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
        ApiKeyStore store(std::make_unique<FakeKeyring>(state));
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
    ApiKeyStore store(std::make_unique<FakeKeyring>(state));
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
    ApiKeyStore store(std::make_unique<FakeKeyring>(state));
    ASSERT_TRUE(store.waitForIdle(10000));
    store.store(QStringLiteral("sk-1"));
    ASSERT_TRUE(store.waitForIdle(10000));
    EXPECT_EQ(store.error(), QStringLiteral("Cannot create an item in a locked collection"));
    EXPECT_EQ(store.key(), QStringLiteral("sk-1"));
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
