#include "support/FakeKeyring.h"

#include "settings/ApiKeyStore.h"
#include "settings/Autostart.h"
#include "settings/SettingsView.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QString fakeProgram = QStringLiteral("/opt/Scrivlo Test/bin/scrivlo");

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settingsFile_ = TestEnvironment::freshSettings();
        QFile::remove(Autostart::entryPath());
    }
    void TearDown() override
    {
        view_.reset();
        AppSettings::setKeySource({});
        keyStore_.reset();
        qunsetenv("SCRIVLO_API_URL");
    }

    SettingsView& view()
    {
        if (!view_) {
            keyStore_ = std::make_unique<ApiKeyStore>(
                keyringAvailable_ ? std::make_unique<FakeKeyring>(keyring_) : nullptr, background_, queue_);
            AppSettings::setKeySource([this] { return keyStore_->keyForRequest(); });
            background_.runPending();
            view_ = std::make_unique<SettingsView>(
                SettingsView::Dependencies{*keyStore_, background_, queue_, [this] { return trusted_; },
                                           fakeProgram, nullptr, [this] { return sessionAdvice_; }});
            view_->show();
            queue_.runDue(); // the keyring's first answer reaches the view
        }
        return *view_;
    }

    template <typename W> W* child(const char* name)
    {
        W* widget = view().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    Preferences& d() { return AppSettings::shared().d(); }

    QList<QWidget*> faqRows()
    {
        QList<QWidget*> rows;
        for (QWidget* row : view().findChildren<QWidget*>(QStringLiteral("faqRow")))
            rows << row;
        return rows;
    }

    QString settingsFileText()
    {
        QFile file(settingsFile_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs what the keyring and the connection test hand to the background.
    void settle()
    {
        background_.runPending();
        queue_.runDue();
    }

    QString settingsFile_;
    bool trusted_ = true;
    QString sessionAdvice_;
    bool keyringAvailable_ = true;
    FakeKeyring::State keyring_;
    FakeClock clock_;
    FakeMainQueue queue_{clock_};
    FakeBackground background_;
    std::unique_ptr<ApiKeyStore> keyStore_;
    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, ShowsTheStoredValuesOfAFreshStore)
{
    EXPECT_TRUE(child<QCheckBox>("enabledSwitch")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("assistantSwitch")->isChecked());
    EXPECT_EQ(child<QComboBox>("tonePicker")->currentText(), QStringLiteral("Professional"));
    QStringList tones;
    for (int i = 0; i < child<QComboBox>("tonePicker")->count(); ++i)
        tones << child<QComboBox>("tonePicker")->itemText(i);
    EXPECT_EQ(tones, (QStringList{QStringLiteral("Professional"), QStringLiteral("Friendly"),
                                  QStringLiteral("Concise"), QStringLiteral("Grammar only")}));
    EXPECT_EQ(child<QLabel>("delayLabel")->text(), QStringLiteral("Trigger delay: 500 ms"));
    EXPECT_EQ(child<QSlider>("delaySlider")->width(), 180);
    EXPECT_EQ(child<QLabel>("minCharsLabel")->text(), QStringLiteral("Minimum characters: 8"));
    EXPECT_FALSE(child<QCheckBox>("loginSwitch")->isChecked());
    EXPECT_EQ(view().size(), QSize(560, 430));
}

TEST_F(SettingsViewTest, EachControlWritesItsKeyAtOnce)
{
    child<QCheckBox>("enabledSwitch")->click();
    EXPECT_TRUE(d().contains(QStringLiteral("enabled")));
    EXPECT_FALSE(d().boolean(QStringLiteral("enabled")));
    child<QCheckBox>("assistantSwitch")->click();
    EXPECT_FALSE(d().boolean(QStringLiteral("assistantMode")));

    auto* tone = child<QComboBox>("tonePicker");
    tone->setFocus();
    QTest::keyClick(tone, Qt::Key_Down);
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Friendly"));

    auto* profile = child<QPlainTextEdit>("profileEditor");
    QTest::keyClicks(profile, QStringLiteral("Bakery"));
    EXPECT_EQ(d().string(QStringLiteral("businessProfile")), QStringLiteral("Bakery"));
    EXPECT_TRUE(settingsFileText().contains(QStringLiteral("Bakery"))); // written through to the file
}

TEST_F(SettingsViewTest, DelaySliderEndsWrite300And1500AndTheLabelFollows)
{
    auto* slider = child<QSlider>("delaySlider");
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 300);
    EXPECT_EQ(child<QLabel>("delayLabel")->text(), QStringLiteral("Trigger delay: 300 ms"));
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 1500);
    EXPECT_EQ(child<QLabel>("delayLabel")->text(), QStringLiteral("Trigger delay: 1500 ms"));
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 1450); // whole steps of 50
}

TEST_F(SettingsViewTest, MinimumCharactersStepperStopsAt1And100)
{
    struct Case {
        int start;
        const char* button;
        int clicks;
        int expected;
    };
    for (const Case& c :
         {Case{2, "minCharsDown", 3, 1}, Case{99, "minCharsUp", 3, 100}, Case{8, "minCharsUp", 1, 9}}) {
        SCOPED_TRACE(c.button);
        d().setInteger(QStringLiteral("minChars"), c.start);
        for (int i = 0; i < c.clicks; ++i)
            QTest::mouseClick(child<QToolButton>(c.button), Qt::LeftButton);
        EXPECT_EQ(d().integer(QStringLiteral("minChars")), c.expected);
        EXPECT_EQ(child<QLabel>("minCharsLabel")->text(),
                  QStringLiteral("Minimum characters: %1").arg(c.expected));
    }
    EXPECT_TRUE(child<QToolButton>("minCharsDown")->isEnabled());
    d().setInteger(QStringLiteral("minChars"), 1);
    EXPECT_FALSE(child<QToolButton>("minCharsDown")->isEnabled());
}

TEST_F(SettingsViewTest, UnknownToneShowsNoSelectionUntilOneIsPicked)
{
    d().setString(QStringLiteral("tone"), QStringLiteral("Pirate"));
    auto* tone = child<QComboBox>("tonePicker");
    EXPECT_EQ(tone->currentIndex(), -1);
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Pirate")); // showing it writes nothing
    Q_EMIT tone->activated(3);
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Grammar only"));
}

TEST_F(SettingsViewTest, KeysChangedElsewhereAreRedrawn)
{
    view();
    d().setBool(QStringLiteral("enabled"), false); // the status menu's toggle
    d().setInteger(QStringLiteral("debounceMs"), 800);
    d().setString(QStringLiteral("tone"), QStringLiteral("Concise"));
    d().setString(QStringLiteral("businessProfile"), QStringLiteral("Florist in Lyon"));
    EXPECT_FALSE(child<QCheckBox>("enabledSwitch")->isChecked());
    EXPECT_EQ(child<QLabel>("delayLabel")->text(), QStringLiteral("Trigger delay: 800 ms"));
    EXPECT_EQ(child<QSlider>("delaySlider")->value(), 10);
    EXPECT_EQ(child<QComboBox>("tonePicker")->currentText(), QStringLiteral("Concise"));
    EXPECT_EQ(child<QPlainTextEdit>("profileEditor")->toPlainText(), QStringLiteral("Florist in Lyon"));
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 800); // redrawing wrote nothing back
}

TEST_F(SettingsViewTest, TypingOneCharacterWritesTheWholeFaqListOnce)
{
    const QList<FAQEntry> stored{
        {QUuid::createUuid(), QStringLiteral("Delivery?"), QStringLiteral("Two days")},
        {QUuid::createUuid(), QStringLiteral("Open Sunday?"), QStringLiteral("No")}};
    AppSettings::shared().setFaqEntries(stored);
    view();
    QSignalSpy writes(&d(), &Preferences::changed);

    QPlainTextEdit* answer = faqRows().at(1)->findChild<QPlainTextEdit*>(QStringLiteral("faqAnswer"));
    answer->moveCursor(QTextCursor::End);
    QTest::keyClick(answer, Qt::Key_T);
    ASSERT_EQ(writes.count(), 1);
    EXPECT_EQ(writes.at(0).at(0).toString(), QStringLiteral("faqEntries"));
    QList<FAQEntry> expected = stored;
    expected[1].answer = QStringLiteral("Not");
    EXPECT_EQ(AppSettings::shared().faqEntries(), expected);

    QLineEdit* question = faqRows().at(0)->findChild<QLineEdit*>(QStringLiteral("faqQuestion"));
    QTest::keyClick(question, Qt::Key_Exclam);
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(AppSettings::shared().faqEntries().at(0).question, QStringLiteral("Delivery?!"));
}

TEST_F(SettingsViewTest, DeleteRemovesThatEntryAndAddAppendsAnEmptyOne)
{
    const QList<FAQEntry> stored{{QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("1")},
                                 {QUuid::createUuid(), QStringLiteral("b"), QStringLiteral("2")},
                                 {QUuid::createUuid(), QStringLiteral("c"), QStringLiteral("3")}};
    AppSettings::shared().setFaqEntries(stored);
    ASSERT_EQ(faqRows().size(), 3);

    QTest::mouseClick(faqRows().at(1)->findChild<QToolButton*>(QStringLiteral("faqDelete")), Qt::LeftButton);
    EXPECT_EQ(AppSettings::shared().faqEntries(), (QList<FAQEntry>{stored[0], stored[2]}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(faqRows().size(), 2);

    QTest::mouseClick(child<QToolButton>("addFaq"), Qt::LeftButton);
    const QList<FAQEntry> after = AppSettings::shared().faqEntries();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after.mid(0, 2), (QList<FAQEntry>{stored[0], stored[2]}));
    EXPECT_TRUE(after[2].question.isEmpty() && after[2].answer.isEmpty());
    EXPECT_FALSE(after[2].id.isNull());
    EXPECT_EQ(faqRows().size(), 3);
    EXPECT_EQ(faqRows().last()->findChild<QLineEdit*>(QStringLiteral("faqQuestion"))->placeholderText(),
              QStringLiteral("Question \u2014 e.g. How much is delivery?"));
}

TEST_F(SettingsViewTest, StatusShowsTheAccessibilityState)
{
    trusted_ = false;
    EXPECT_EQ(child<QLabel>("accessibilityLabel")->text(), QStringLiteral("Accessibility access required"));
    EXPECT_TRUE(child<QLabel>("accessibilityHint")->isVisibleTo(&view()));
    EXPECT_EQ(child<QLabel>("accessibilityHint")->text(),
              QStringLiteral("Turn on accessibility with \u201cGrant Accessibility Access\u2026\u201d in the "
                             "Scrivlo menu, or in your desktop\u2019s accessibility settings."));

    trusted_ = true; // read again the next time the window is shown
    view().hide();
    view().show();
    EXPECT_EQ(child<QLabel>("accessibilityLabel")->text(), QStringLiteral("Accessibility access granted"));
    EXPECT_FALSE(child<QLabel>("accessibilityHint")->isVisibleTo(&view()));
}

// What keeps Scrivlo from a Wayland session's windows, read each time the window is shown.
TEST_F(SettingsViewTest, StatusSaysWhatTheSessionNeeds)
{
    EXPECT_FALSE(child<QLabel>("sessionHint")->isVisibleTo(&view()));
    sessionAdvice_ = QStringLiteral("The Scrivlo input source is not active");
    view().hide();
    view().show();
    EXPECT_TRUE(child<QLabel>("sessionHint")->isVisibleTo(&view()));
    EXPECT_EQ(child<QLabel>("sessionHint")->text(), sessionAdvice_);
}

class ConnectionTest : public SettingsViewTest {
protected:
    void SetUp() override
    {
        SettingsViewTest::SetUp();
        qputenv("SCRIVLO_API_URL", server_.url().toUtf8());
    }

    QString runAndWait()
    {
        auto* button = child<QPushButton>("testButton");
        QSignalSpy finished(&view(), &SettingsView::testFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(button->text(), QStringLiteral("Testing\u2026"));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(child<QLabel>("testResult")->isVisibleTo(&view()));
        settle();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(button->text(), QStringLiteral("Test AI connection"));
        EXPECT_TRUE(button->isEnabled());
        return child<QLabel>("testResult")->text();
    }

    QColor resultColor() { return child<QLabel>("testResult")->palette().color(QPalette::WindowText); }

    ChatCompletionsServer server_;
};

TEST_F(ConnectionTest, SuccessShowsWorkingInGreen)
{
    keyring_.key = QStringLiteral("sk-ring");
    // Streamed, so the test can say how soon the first words came.
    server_.enqueue(ChatCompletionsServer::streamed(
        {QStringLiteral("Hello,"), QStringLiteral(" this is a quick test message.")}));
    const QString result = runAndWait();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\u2713 Working: OpenRouter answered, first words after \\d+ ms$"))
            .match(result)
            .hasMatch())
        << result.toStdString();
    EXPECT_EQ(resultColor(), QColor(0x2e, 0x9e, 0x44));
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0].headers.value("authorization"), QByteArray("Bearer sk-ring"));
    EXPECT_TRUE(server_.requests()[0].body.contains("helo this is a quik test mesage"));
}

TEST_F(ConnectionTest, MissingKeyAndHttpErrorsShowTheirDescriptionInRed)
{
    EXPECT_EQ(
        runAndWait(),
        QStringLiteral(
            "\u2717 No OpenRouter API key set. Open Settings from the Scrivlo icon in the system tray."));
    EXPECT_EQ(resultColor(), QColor(0xd9, 0x30, 0x25));
    EXPECT_EQ(server_.requests().size(), 0);

    d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-bad"));
    server_.enqueue(
        ChatCompletionsServer::error(401, R"({"error":{"message":"No auth credentials found"}})"));
    const QString result = runAndWait();
    EXPECT_TRUE(result.startsWith(QStringLiteral("\u2717 OpenRouter HTTP 401"))) << result.toStdString();
    EXPECT_EQ(resultColor(), QColor(0xd9, 0x30, 0x25));
}

TEST_F(ConnectionTest, TwoQuickClicksStartOneTest)
{
    d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    ChatCompletionsServer::Response slow = ChatCompletionsServer::whole(QStringLiteral("ok"));
    slow.pieces.first().delayMs = 300;
    server_.setHandler([slow](const ChatCompletionsServer::Request&) { return slow; });
    auto* button = child<QPushButton>("testButton");
    QSignalSpy finished(&view(), &SettingsView::testFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    view().runTest(); // even when called directly while one runs
    settle();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(server_.requests().size(), 1);
}

TEST_F(SettingsViewTest, KeyFieldIsMaskedAndWritesOnlyToTheKeyring)
{
    keyring_.key = QStringLiteral("sk-or-old");
    auto* field = child<QLineEdit>("apiKeyField");
    EXPECT_EQ(field->text(), QStringLiteral("sk-or-old"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(field->isEnabled());

    auto* show = child<QToolButton>("apiKeyShow");
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(show->text(), QStringLiteral("Hide"));
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::mouseClick(show, Qt::LeftButton);
    view().hide(); // closing the window masks it again
    view().show();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(show->text(), QStringLiteral("Show"));

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("sk-or-new"));
    settle();
    EXPECT_EQ(keyring_.key, QStringLiteral("sk-or-new"));
    EXPECT_EQ(keyring_.writes.last(), QStringLiteral("sk-or-new"));
    EXPECT_EQ(AppSettings::shared().apiKey(), QStringLiteral("sk-or-new"));
    EXPECT_FALSE(settingsFileText().contains(QStringLiteral("sk-or")));
    EXPECT_FALSE(TestEnvironment::readLog().contains(QStringLiteral("sk-or")));

    field->clear(); // clearing the field removes the entry
    Q_EMIT field->textEdited(QString());
    settle();
    EXPECT_EQ(keyring_.writes.last(), QString());
}

TEST_F(SettingsViewTest, WithoutAKeyringTheFieldSaysSo)
{
    keyringAvailable_ = false;
    qputenv("OPENROUTER_API_KEY", "sk-env");
    auto* field = child<QLineEdit>("apiKeyField");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(child<QLabel>("apiKeyStatus")->text().contains(QStringLiteral("No keyring")));
    EXPECT_EQ(AppSettings::shared().apiKey(), QStringLiteral("sk-env"));
    qunsetenv("OPENROUTER_API_KEY");
}

TEST_F(SettingsViewTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    auto* login = child<QCheckBox>("loginSwitch");
    login->click();
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/Scrivlo Test/bin/scrivlo\"\n")));
    EXPECT_TRUE(Autostart::isEnabled());
    login->click();
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
    EXPECT_FALSE(login->isChecked());
}

} // namespace

namespace {

// A server of the user's own answers without a key; the OpenRouter key row is then not shown.
TEST_F(ConnectionTest, ACompatibleServerAnswersWithoutAKeyAndIsNamed)
{
    qunsetenv("SCRIVLO_API_URL");
    keyring_.key = QStringLiteral("sk-ring");
    d().set(Pref::service, QStringLiteral("openai-compatible"));
    d().set(Pref::serverURL, server_.baseUrl());
    EXPECT_FALSE(child<QLineEdit>("apiKeyField")->isVisibleTo(&view()));
    settle(); // the model list, read as the window shows
    server_.enqueue(ChatCompletionsServer::streamed({QStringLiteral("Hello.")}));
    const QString result = runAndWait();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\u2713 Working: the server at 127\\.0\\.0\\.1:%1 answered, first "
                                          "words after \\d+ ms$")
                               .arg(server_.port()))
            .match(result)
            .hasMatch())
        << result.toStdString();
    EXPECT_EQ(server_.requests().last().path, "/v1/chat/completions");
    EXPECT_FALSE(server_.requests().last().headers.contains("authorization"));

    d().set(Pref::service, QStringLiteral("openrouter"));
    EXPECT_TRUE(child<QLineEdit>("apiKeyField")->isVisibleTo(&view()));
}

} // namespace
