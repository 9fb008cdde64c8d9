// The keyring path against a real GNOME Keyring on a private session bus.
#include "support/PrivateSessionBus.h"

#include "core/AppSettings.h"
#include "platform/qt/QtBackground.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "settings/ApiKeyStore.h"
#include "support/FakeClock.h"

#include <future>

namespace {

class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateSessionBus(true); }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(bus_->isUp());
        ASSERT_TRUE(bus_->keyringIsUp());
        settingsFile_ = TestEnvironment::freshSettings();
        QString ignored;
        SecretServiceKeyring().writeKey(QString(), &ignored);
    }
    void TearDown() override { AppSettings::setKeySource({}); }

    static PrivateSessionBus* bus_;
    QString settingsFile_;
    FakeClock clock_;
    FakeMainQueue queue_{clock_};
    QtBackground background_; // the keyring is a real service, on the program's own background
};

PrivateSessionBus* KeyringTest::bus_ = nullptr;

TEST_F(KeyringTest, StoresReplacesAndRemovesOneEntry)
{
    SecretServiceKeyring keyring;
    Keyring::Read read = keyring.readKey();
    EXPECT_TRUE(read.available) << read.error.toStdString();
    EXPECT_TRUE(read.key.isEmpty());

    QString error;
    ASSERT_TRUE(keyring.writeKey(QStringLiteral("sk-or-first"), &error)) << error.toStdString();
    ASSERT_TRUE(keyring.writeKey(QStringLiteral("sk-or-second \u00e9"), &error)) << error.toStdString();
    EXPECT_EQ(keyring.readKey().key, QStringLiteral("sk-or-second \u00e9"));
    // Another program of the session finds exactly one item, under our label.
    const QString listed = bus_->secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("service"), QStringLiteral("openrouter")});
    EXPECT_EQ(listed.count(QStringLiteral("label = Scrivlo: OpenRouter API key")), 1) << listed.toStdString();

    ASSERT_TRUE(keyring.writeKey(QString(), &error)) << error.toStdString();
    read = keyring.readKey();
    EXPECT_TRUE(read.available);
    EXPECT_TRUE(read.key.isEmpty());
}

TEST_F(KeyringTest, AKeyTypedInTheWindowReachesRequestsAndTheNextStartButNotTheFile)
{
    {
        ApiKeyStore store(std::make_unique<SecretServiceKeyring>(), background_, queue_);
        ASSERT_TRUE(store.waitForIdle(20000));
        EXPECT_EQ(store.state(), ApiKeyStore::State::ready);
        store.store(QStringLiteral("sk-or-typed"));
        ASSERT_TRUE(store.waitForIdle(20000));
        EXPECT_TRUE(store.error().isEmpty()) << store.error().toStdString();
    }
    ApiKeyStore nextStart(std::make_unique<SecretServiceKeyring>(), background_, queue_);
    AppSettings::setKeySource([&nextStart] { return nextStart.keyForRequest(); });
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-or-file"));
    EXPECT_EQ(std::async(std::launch::async, [] { return AppSettings::shared().apiKey(); }).get(),
              QStringLiteral("sk-or-typed"));
    EXPECT_EQ(
        bus_->secretTool({QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("openrouter")}),
        QStringLiteral("sk-or-typed"));

    QFile file(settingsFile_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("sk-or-typed"));
}

} // namespace
