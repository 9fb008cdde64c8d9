// The model service in the settings window: OpenRouter, or a compatible server with its address,
// optional key (in a keyring in memory here) and the model list it gives, against a real loopback
// server.
#include "settings/ServiceSection.h"

#include "core/AppSettings.h"
#include "settings/ApiKeyStore.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/FakeKeyring.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class ServiceSectionTest : public ::testing::Test {
protected:
    void SetUp() override { settingsFile_ = TestEnvironment::freshSettings(); }
    void TearDown() override
    {
        section_.reset();
        AppSettings::setServerKeySource({});
        keyStore_.reset();
    }

    // As the tray program makes it: the server key's store installed as the key's source; with
    // `keyringAvailable_` false no keyring answers.
    ServiceSection& section()
    {
        if (!section_) {
            keyStore_ = std::make_unique<ApiKeyStore>(
                keyringAvailable_ ? std::make_unique<FakeKeyring>(keyring_) : nullptr, background_, queue_);
            AppSettings::setServerKeySource([this] { return keyStore_->keyForRequest(); });
            background_.runPending();
            section_ = std::make_unique<ServiceSection>(background_, queue_, keyStore_.get());
            section_->show();
            queue_.runDue(); // the keyring's first answer
        }
        return *section_;
    }
    template <typename W> W* child(const char* name)
    {
        W* widget = section().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    Preferences& d() { return AppSettings::shared().d(); }
    void settle()
    {
        background_.runPending();
        queue_.runDue();
    }
    // Chosen elsewhere (`scrivlo config`) while the window shows.
    void useServer(const QString& url)
    {
        section();
        d().set(Pref::service, QStringLiteral("openai-compatible"));
        d().set(Pref::serverURL, url);
        settle();
    }
    QStringList pickerItems()
    {
        QStringList items;
        auto* picker = child<QComboBox>("serverModelPicker");
        for (int i = 0; i < picker->count(); ++i)
            items << picker->itemText(i);
        return items;
    }

    FakeClock clock_;
    FakeMainQueue queue_{clock_};
    FakeBackground background_;
    ChatCompletionsServer server_;
    QString settingsFile_;
    FakeKeyring::State keyring_;
    bool keyringAvailable_ = true;
    std::unique_ptr<ApiKeyStore> keyStore_;
    std::unique_ptr<ServiceSection> section_;
};

TEST_F(ServiceSectionTest, OpenRouterByDefaultAndTheServerRowsOnlyForAServer)
{
    auto* picker = child<QComboBox>("servicePicker");
    EXPECT_EQ(picker->currentText(), QStringLiteral("OpenRouter"));
    EXPECT_FALSE(child<QLineEdit>("serverUrlField")->isVisibleTo(&section()));
    QSignalSpy changed(&section(), &ServiceSection::serviceChanged);

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(d().get(Pref::service), QStringLiteral("openai-compatible"));
    EXPECT_TRUE(child<QLineEdit>("serverUrlField")->isVisibleTo(&section()));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.first().first().toBool());

    d().set(Pref::service, QStringLiteral("openrouter")); // `scrivlo config` meanwhile
    EXPECT_EQ(picker->currentText(), QStringLiteral("OpenRouter"));
    EXPECT_FALSE(child<QLineEdit>("serverUrlField")->isVisibleTo(&section()));
}

TEST_F(ServiceSectionTest, TheAddressIsStoredAsTypedAndItsRuleSaid)
{
    useServer(QString());
    auto* field = child<QLineEdit>("serverUrlField");
    auto* hint = child<QLabel>("serverUrlHint");
    EXPECT_TRUE(
        hint->text().startsWith(QStringLiteral("Plain http only on this computer or a private network")));
    QTest::keyClicks(field, QStringLiteral("http://192.168.1.20:8080/v1/"));
    EXPECT_EQ(d().get(Pref::serverURL), QStringLiteral("http://192.168.1.20:8080/v1"));
    EXPECT_EQ(field->text(), QStringLiteral("http://192.168.1.20:8080/v1/")) << "the field is left as typed";
    field->clear();
    QTest::keyClicks(field, QStringLiteral("http://203.0.113.5/v1"));
    EXPECT_EQ(hint->text(),
              QStringLiteral("The server address must use https (plain http only for this computer "
                             "or a private network address): http://203.0.113.5/v1"));
}

// The key typed goes to the keyring and with the next request to the server, never into the file.
TEST_F(ServiceSectionTest, TheKeyGoesToTheKeyringAndToTheServer)
{
    keyring_.key = QStringLiteral("local-kept");
    server_.setModels({QStringLiteral("qwen2.5:7b")});
    useServer(server_.baseUrl());
    auto* field = child<QLineEdit>("serverKeyField");
    EXPECT_EQ(field->text(), QStringLiteral("local-kept")) << "the keyring's key is shown";
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(child<QLabel>("serverKeyStatus")->text(),
              QStringLiteral("Kept in your desktop keyring, never in the settings file."));
    ASSERT_FALSE(server_.requests().isEmpty());
    EXPECT_EQ(server_.requests().last().headers.value("authorization"), "Bearer local-kept");

    field->clear();
    QTest::keyClicks(field, QStringLiteral("k1"));
    Q_EMIT field->editingFinished();
    settle();
    EXPECT_EQ(keyring_.writes, QStringList{QStringLiteral("k1")}) << "the newest key, once";
    EXPECT_EQ(server_.requests().last().headers.value("authorization"), "Bearer k1");
    EXPECT_FALSE(d().contains(Pref::serverAPIKey.id()));
    QFile file(settingsFile_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("k1"));

    keyring_.failWrites = true;
    QTest::keyClicks(field, QStringLiteral("2"));
    settle();
    EXPECT_EQ(child<QLabel>("serverKeyStatus")->text(),
              QStringLiteral(
                  "Could not save the key in the keyring: Cannot create an item in a locked collection"));
}

// Without a keyring the key cannot be typed in; one stored in the file (`config set
// --in-settings-file`) still serves.
TEST_F(ServiceSectionTest, WithoutAKeyringTheFieldIsOffAndSaysWhy)
{
    keyringAvailable_ = false;
    d().set(Pref::serverAPIKey, QStringLiteral("file-key"));
    server_.setModels({QStringLiteral("qwen2.5:7b")});
    useServer(server_.baseUrl());
    auto* field = child<QLineEdit>("serverKeyField");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("No keyring available"));
    EXPECT_EQ(
        child<QLabel>("serverKeyStatus")->text(),
        QStringLiteral("No keyring service is running, so the key cannot be kept here. Scrivlo uses the "
                       "\"serverAPIKey\" setting."));
    ASSERT_FALSE(server_.requests().isEmpty());
    EXPECT_EQ(server_.requests().last().headers.value("authorization"), "Bearer file-key");
}

TEST_F(ServiceSectionTest, TheModelListComesFromTheServerAndRefreshReadsItAgain)
{
    d().set(Pref::model, QStringLiteral("qwen2.5:7b"));
    server_.setModels({QStringLiteral("qwen2.5:7b"), QStringLiteral("gemma3:4b")});
    useServer(server_.baseUrl());
    EXPECT_EQ(pickerItems(), (QStringList{QStringLiteral("gemma3:4b"), QStringLiteral("qwen2.5:7b")}));
    EXPECT_EQ(child<QComboBox>("serverModelPicker")->currentText(), QStringLiteral("qwen2.5:7b"));
    EXPECT_EQ(child<QLabel>("modelListStatus")->text(), QStringLiteral("2 models on the server."));

    auto* picker = child<QComboBox>("serverModelPicker");
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    EXPECT_EQ(d().get(Pref::model), QStringLiteral("gemma3:4b"));

    // The model is removed on the server; the chosen one stays, marked.
    server_.setModels({QStringLiteral("llama3.2:3b")});
    const qsizetype before = server_.requests().size();
    QTest::mouseClick(child<QToolButton>("refreshModels"), Qt::LeftButton);
    EXPECT_FALSE(child<QToolButton>("refreshModels")->isEnabled());
    settle();
    EXPECT_EQ(pickerItems(),
              (QStringList{QStringLiteral("gemma3:4b (not on this server)"), QStringLiteral("llama3.2:3b")}));
    EXPECT_EQ(d().get(Pref::model), QStringLiteral("gemma3:4b"));
    EXPECT_TRUE(child<QToolButton>("refreshModels")->isEnabled());
    EXPECT_EQ(server_.requests().size(), before + 1);
}

TEST_F(ServiceSectionTest, AServerThatIsDownSaysSo)
{
    useServer(QStringLiteral("http://127.0.0.1:9/v1"));
    const QString status = child<QLabel>("modelListStatus")->text();
    EXPECT_TRUE(
        status.startsWith(QStringLiteral("\u2717 Could not get an answer from the server at 127.0.0.1:9: ")))
        << status.toStdString();
    EXPECT_EQ(child<QLabel>("modelListStatus")->palette().color(QPalette::WindowText),
              QColor(0xd9, 0x30, 0x25));
}

} // namespace
