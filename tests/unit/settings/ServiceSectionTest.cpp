// The model service in the settings window: OpenRouter, or a compatible server with its address,
// optional key and the model list it gives, against a real loopback server.
#include "settings/ServiceSection.h"

#include "core/AppSettings.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class ServiceSectionTest : public ::testing::Test {
protected:
    void SetUp() override { TestEnvironment::freshSettings(); }

    ServiceSection& section()
    {
        if (!section_) {
            section_ = std::make_unique<ServiceSection>(background_, queue_);
            section_->show();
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
    QTest::keyClicks(child<QLineEdit>("serverKeyField"), QStringLiteral("k1"));
    EXPECT_EQ(d().get(Pref::serverAPIKey), QStringLiteral("k1"));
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
