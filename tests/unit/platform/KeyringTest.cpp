// The keyring path against a real GNOME Keyring on a private session bus: libsecret in this process,
// and the tray program's way to it, the helper scrivlo-keyring beside this test.
#include "support/PrivateSessionBus.h"

#include "core/AppSettings.h"
#include "core/Libexec.h"
#include "platform/qt/QtBackground.h"
#include "platform/secret/KeyringHelper.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "settings/ApiKeyStore.h"
#include "support/FakeClock.h"
#include "support/KeyringReads.h"

#include <functional>
#include <future>

namespace {

std::unique_ptr<Keyring> helper()
{
    return std::make_unique<KeyringHelper>(Libexec::path(QStringLiteral("scrivlo-keyring")));
}

const std::pair<const char*, std::function<std::unique_ptr<Keyring>()>> keyrings[] = {
    {"libsecret", [] { return std::make_unique<SecretServiceKeyring>(); }},
    {"scrivlo-keyring", helper},
};

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus().isUp());
        ASSERT_TRUE(bus().keyringIsUp());
        settingsFile_ = TestEnvironment::freshSettings();
        clearKeyring();
    }
    static void clearKeyring()
    {
        QString ignored;
        SecretServiceKeyring().writeKey(QString(), &ignored);
    }
    static QString lookUp()
    {
        return bus().secretTool(
            {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("openrouter")});
    }
    void TearDown() override { AppSettings::setKeySource({}); }

    static PrivateSessionBus& bus() { return PrivateSessionBus::shared(true); }
    QString settingsFile_;
    FakeClock clock_;
    FakeMainQueue queue_{clock_};
    QtBackground background_; // the keyring is a real service, on the program's own background
};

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
    const QString listed = bus().secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("service"), QStringLiteral("openrouter")});
    EXPECT_EQ(listed.count(QStringLiteral("label = Scrivlo: OpenRouter API key")), 1) << listed.toStdString();

    ASSERT_TRUE(keyring.writeKey(QString(), &error)) << error.toStdString();
    read = keyring.readKey();
    EXPECT_TRUE(read.available);
    EXPECT_TRUE(read.key.isEmpty());
}

TEST_F(KeyringTest, TheHelperAndTheLibraryKeepTheSameItem)
{
    const std::unique_ptr<Keyring> viaHelper = helper();
    SecretServiceKeyring library;
    const Keyring::Read none{true, QString(), QString()};
    EXPECT_EQ(viaHelper->readKey(), none);

    // The key is read to the end of the answer: a trailing newline is part of it.
    const QString key = QStringLiteral("sk-or-helper \u00e9\n");
    QString error;
    ASSERT_TRUE(viaHelper->writeKey(key, &error)) << error.toStdString();
    EXPECT_EQ(library.readKey(), (Keyring::Read{true, key, QString()}));
    EXPECT_EQ(viaHelper->readKey(), (Keyring::Read{true, key, QString()}));
    const QString listed = bus().secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("service"), QStringLiteral("openrouter")});
    EXPECT_EQ(listed.count(QStringLiteral("label = Scrivlo: OpenRouter API key")), 1) << listed.toStdString();

    ASSERT_TRUE(library.writeKey(QStringLiteral("sk-or-library"), &error)) << error.toStdString();
    EXPECT_EQ(viaHelper->readKey(), (Keyring::Read{true, QStringLiteral("sk-or-library"), QString()}));

    ASSERT_TRUE(viaHelper->writeKey(QString(), &error)) << error.toStdString();
    EXPECT_EQ(library.readKey(), none);
    EXPECT_EQ(viaHelper->readKey(), none);
}

TEST_F(KeyringTest, AKeyTypedInTheWindowReachesRequestsAndTheNextStartButNotTheFile)
{
    for (const auto& [name, makeKeyring] : keyrings) {
        SCOPED_TRACE(name);
        clearKeyring();
        {
            ApiKeyStore store(makeKeyring(), background_, queue_);
            ASSERT_TRUE(store.waitForIdle(20000));
            EXPECT_EQ(store.state(), ApiKeyStore::State::ready);
            store.store(QStringLiteral("sk-or-typed"));
            ASSERT_TRUE(store.waitForIdle(20000));
            EXPECT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        }
        ApiKeyStore nextStart(makeKeyring(), background_, queue_);
        AppSettings::setKeySource([&nextStart] { return nextStart.keyForRequest(); });
        AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-or-file"));
        EXPECT_EQ(std::async(std::launch::async, [] { return AppSettings::shared().apiKey(); }).get(),
                  QStringLiteral("sk-or-typed"));
        EXPECT_EQ(lookUp(), QStringLiteral("sk-or-typed"));

        QFile file(settingsFile_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("sk-or-typed"));

        // Cleared in the window: gone from the keyring, and the start after finds no key.
        nextStart.store(QString());
        ASSERT_TRUE(nextStart.waitForIdle(20000));
        EXPECT_TRUE(nextStart.error().isEmpty()) << nextStart.error().toStdString();
        AppSettings::setKeySource({});
        EXPECT_EQ(lookUp(), QString());
        ApiKeyStore thirdStart(makeKeyring(), background_, queue_);
        ASSERT_TRUE(thirdStart.waitForIdle(20000));
        EXPECT_EQ(thirdStart.state(), ApiKeyStore::State::ready);
        EXPECT_EQ(thirdStart.key(), QString());
    }
}

} // namespace
