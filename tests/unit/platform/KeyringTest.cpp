// The keyring path against a real GNOME Keyring on a private session bus: libsecret in this process,
// and the tray program's way to it, the helper scrivlo-keyring beside this test.
#include "support/PrivateSessionBus.h"

#include "core/AppSettings.h"
#include "core/Libexec.h"
#include "platform/qt/QtBackground.h"
#include "platform/secret/KeyringHelper.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "service/OpenRouterClient.h"
#include "settings/ApiKeyStore.h"
#include "settings/ServiceSection.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeClock.h"
#include "support/KeyringReads.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>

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
        for (const KeyItem item : {KeyItem::openRouter, KeyItem::server})
            SecretServiceKeyring(item).writeKey(QString(), &ignored);
    }
    static QString lookUp(const char* service = "openrouter")
    {
        return bus().secretTool(
            {QStringLiteral("lookup"), QStringLiteral("service"), QLatin1String(service)});
    }
    void TearDown() override
    {
        AppSettings::setKeySource({});
        AppSettings::setServerKeySource({});
    }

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

// The compatible server's key, typed into its field, is an item of its own beside the OpenRouter
// key: the next start reads it, requests to the server carry it, the settings file never holds it.
TEST_F(KeyringTest, AServerKeyTypedInTheWindowReachesRequestsAndTheNextStartButNotTheFile)
{
    ChatCompletionsServer server;
    server.setModels({QStringLiteral("qwen2.5:7b")});
    Preferences& d = AppSettings::shared().d();
    d.set(Pref::service, QStringLiteral("openai-compatible"));
    d.set(Pref::serverURL, server.baseUrl());
    const std::pair<const char*, std::function<std::unique_ptr<Keyring>()>> serverKeyrings[] = {
        {"libsecret", [] { return std::make_unique<SecretServiceKeyring>(KeyItem::server); }},
        {"scrivlo-keyring",
         [] {
             return std::make_unique<KeyringHelper>(Libexec::path(QStringLiteral("scrivlo-keyring")),
                                                    KeyItem::server);
         }},
    };
    for (const auto& [name, makeKeyring] : serverKeyrings) {
        SCOPED_TRACE(name);
        clearKeyring();
        QString error;
        ASSERT_TRUE(SecretServiceKeyring().writeKey(QStringLiteral("sk-or-other"), &error))
            << error.toStdString();
        {
            ApiKeyStore store(makeKeyring(), background_, queue_);
            ASSERT_TRUE(store.waitForIdle(20000));
            queue_.runDue();
            ServiceSection section(background_, queue_, &store);
            auto* field = section.findChild<QLineEdit*>(QStringLiteral("serverKeyField"));
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(field->isEnabled());
            QTest::keyClicks(field, QStringLiteral("local-typed"));
            ASSERT_TRUE(store.waitForIdle(20000));
            EXPECT_TRUE(store.error().isEmpty()) << store.error().toStdString();
        }
        QFile file(settingsFile_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("local-typed"));
        EXPECT_FALSE(d.contains(Pref::serverAPIKey.id()));
        EXPECT_EQ(lookUp("server"), QStringLiteral("local-typed"));
        EXPECT_EQ(lookUp("openrouter"), QStringLiteral("sk-or-other")) << "the OpenRouter key is left alone";
        const QString listed = bus().secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                                 QStringLiteral("service"), QStringLiteral("server")});
        EXPECT_EQ(listed.count(QStringLiteral("label = Scrivlo: server API key")), 1) << listed.toStdString();

        ApiKeyStore nextStart(makeKeyring(), background_, queue_);
        AppSettings::setServerKeySource([&nextStart] { return nextStart.keyForRequest(); });
        d.setString(Pref::serverAPIKey.id(), QStringLiteral("local-older")); // an older build's copy
        const qsizetype before = server.requests().size();
        EXPECT_EQ(std::async(std::launch::async, [] { return OpenRouterClient::models(); }).get(),
                  QStringList{QStringLiteral("qwen2.5:7b")});
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().last().headers.value("authorization"), "Bearer local-typed");
        d.remove(Pref::serverAPIKey.id());
        AppSettings::setServerKeySource({});
    }
}

// The helper names only our two items; any other word, or none, is refused before the keyring is
// asked, and never read as the OpenRouter key.
TEST_F(KeyringTest, TheHelperRefusesAnItemThatIsNotOurs)
{
    QString error;
    ASSERT_TRUE(SecretServiceKeyring().writeKey(QStringLiteral("sk-or-stored"), &error))
        << error.toStdString();
    const QByteArray wire = "--wire=" + QByteArray::number(KeyringHelper::wireVersion);
    const QList<QStringList> calls = {
        {QStringLiteral("read"), QStringLiteral("mail")},
        {QStringLiteral("read"), QStringLiteral("OpenRouter")},
        {QStringLiteral("read")},
        {QStringLiteral("read"), QStringLiteral("openrouter"), QStringLiteral("server")},
        {QStringLiteral("write"), QStringLiteral("mail")},
    };
    for (const QStringList& call : calls) {
        SCOPED_TRACE(call.join(u' ').toStdString());
        QProcess helper;
        helper.start(Libexec::path(QStringLiteral("scrivlo-keyring")),
                     QStringList{QString::fromLatin1(wire)} + call);
        helper.write("sk-or-written");
        helper.closeWriteChannel();
        ASSERT_TRUE(helper.waitForFinished(20000));
        EXPECT_EQ(helper.exitCode(), 2);
        EXPECT_EQ(helper.readAllStandardOutput(),
                  "scrivlo-wire " + QByteArray::number(KeyringHelper::wireVersion) + '\n');
        EXPECT_EQ(
            helper.readAllStandardError(),
            "usage: scrivlo-keyring --wire=N read|write openrouter|server (Scrivlo runs it; the key goes "
            "through standard input and output)\n");
    }
    EXPECT_EQ(lookUp(), QStringLiteral("sk-or-stored"));
    EXPECT_EQ(lookUp("mail"), QString());
}

} // namespace
