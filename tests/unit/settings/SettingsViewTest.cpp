#include "support/FakeKeyring.h"

#include "settings/ApiKeyStore.h"
#include "settings/Autostart.h"
#include "settings/ConnectionTest.h"
#include "settings/SettingsView.h"
#include "settings/WelcomeView.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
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
    EXPECT_EQ(child<QSpinBox>("minCharsSpin")->value(), 8);
    EXPECT_FALSE(child<QCheckBox>("loginSwitch")->isChecked());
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

TEST_F(SettingsViewTest, MinimumCharactersSpinBoxStopsAt1And100)
{
    struct Case {
        int start;
        Qt::Key key;
        int presses;
        int expected;
    };
    auto* spin = child<QSpinBox>("minCharsSpin");
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 100);
    for (const Case& c :
         {Case{2, Qt::Key_Down, 3, 1}, Case{99, Qt::Key_Up, 3, 100}, Case{8, Qt::Key_Up, 1, 9}}) {
        SCOPED_TRACE(c.start);
        d().setInteger(QStringLiteral("minChars"), c.start);
        EXPECT_EQ(spin->value(), c.start); // redrawn from the store
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(spin, c.key);
        EXPECT_EQ(d().integer(QStringLiteral("minChars")), c.expected);
        EXPECT_EQ(spin->value(), c.expected);
    }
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

// ---- the window's layout ------------------------------------------------------------------------

bool isControl(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

QRect rectIn(const QWidget* w, const QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// What is wrong on the window's shown tab: a control cut off by the window or a box around it,
// squeezed below the size it needs for its content, or covering another control.
QStringList layoutFaults(QWidget& window)
{
    QStringList faults;
    QList<const QWidget*> controls;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || !isControl(w) || w->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        bool part = false; // a spin box's line edit, a scroll bar: drawn by the control they belong to
        for (const QWidget* up = w->parentWidget(); up && up != &window; up = up->parentWidget())
            part = part || isControl(up) || up->objectName().startsWith(QStringLiteral("qt_scrollarea_"));
        if (!part)
            controls << w;
    }
    for (const QWidget* w : controls) {
        const QString name =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        const QRect r = rectIn(w, &window);
        for (const QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
            if (up->objectName() == QStringLiteral("qt_scrollarea_viewport"))
                break; // a scrolled list may run past its view
            if (!rectIn(up, &window).contains(r))
                faults << name + QStringLiteral(" cut off by ") + up->metaObject()->className();
            if (up == &window)
                break;
        }
        auto* label = qobject_cast<const QLabel*>(w);
        QSize need = w->minimumSizeHint().expandedTo(w->minimumSize());
        if (label && label->wordWrap())
            need = QSize(0, qMin(label->heightForWidth(w->width()), label->maximumHeight()));
        if (w->minimumHeight() == w->maximumHeight())
            need.setHeight(0); // a height the control chose itself
        if (w->minimumWidth() == w->maximumWidth())
            need.setWidth(0);
        if (w->width() < need.width() || w->height() < need.height())
            faults << QStringLiteral("%1 squeezed to %2x%3 (needs %4x%5)")
                          .arg(name)
                          .arg(w->width())
                          .arg(w->height())
                          .arg(need.width())
                          .arg(need.height());
        for (const QWidget* other : controls)
            if (other < w && rectIn(other, &window).intersects(r))
                faults << name + QStringLiteral(" overlaps ") + other->objectName();
    }
    return faults;
}

// At its smallest and with its largest status section, in both tabs, at the window's first size and
// at the smallest the user can make it, every control is whole and apart from the others.
TEST_F(SettingsViewTest, NoControlIsCutOffOrCoveredWhateverTheStatusSays)
{
    struct Case {
        const char* name;
        bool largest;
    };
    const QList<FAQEntry> faqs{
        {QUuid::createUuid(), QStringLiteral("Delivery?"), QStringLiteral("Two days")}};
    for (const Case& c : {Case{"smallest status", false}, Case{"largest status", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AppSettings::shared().setFaqEntries(faqs);
        trusted_ = !c.largest;
        if (c.largest)
            sessionAdvice_ = QStringLiteral(
                "This is a KDE Plasma Wayland session: browsers that run Wayland-native cannot be reached. "
                "Start Chromium with --ozone-platform=x11, or Firefox with MOZ_ENABLE_WAYLAND=0 in its "
                "environment, for example in its .desktop file's Exec= line, then Scrivlo serves them.");
        view().setTrayMissing(c.largest);
        if (c.largest) {
            view().runTest(); // no key: the longest result there is
            settle();
            ASSERT_TRUE(view().testResult().has_value());
        }
        QCoreApplication::processEvents();
        auto* tabs = child<QTabWidget>("tabs");
        const QString shots = TestEnvironment::freshFolder(QString::fromLatin1(c.name).replace(u' ', u'-'));
        for (const QSize& size : {view().size(), view().minimumSize()}) {
            view().resize(size);
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                QCoreApplication::processEvents();
                view().grab().save(shots + QStringLiteral("/settings-%1x%2-tab%3.png")
                                               .arg(view().width())
                                               .arg(view().height())
                                               .arg(tab));
                EXPECT_EQ(layoutFaults(view()).join(u'\n').toStdString(), "")
                    << "tab " << tab << " at " << view().width() << "x" << view().height();
            }
        }
    }
}

TEST_F(SettingsViewTest, WithoutATrayTheWindowExplainsAndOffersQuit)
{
    EXPECT_FALSE(child<QWidget>("trayNotice")->isVisibleTo(&view()));
    view().setTrayMissing(true);
    EXPECT_TRUE(child<QWidget>("trayNotice")->isVisibleTo(&view()));
    EXPECT_TRUE(child<QLabel>("trayNoticeText")->text().contains(QStringLiteral("AppIndicator")));
    QSignalSpy quit(&view(), &SettingsView::quitRequested);
    QTest::mouseClick(child<QPushButton>("quitButton"), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(SettingsViewTest, TheKeyFieldSaysWhereToGetAKeyUntilOneIsThere)
{
    EXPECT_TRUE(child<QLabel>("apiKeyHint")->isVisibleTo(&view()));
    EXPECT_TRUE(child<QLabel>("apiKeyHint")->text().contains(QStringLiteral("https://openrouter.ai/keys")));
    view().runTest(); // no key yet
    settle();
    EXPECT_TRUE(child<QLabel>("testResult")->isVisibleTo(&view()));
    QTest::keyClicks(child<QLineEdit>("apiKeyField"), QStringLiteral("sk-new"));
    settle();
    EXPECT_FALSE(child<QLabel>("apiKeyHint")->isVisibleTo(&view()));
    EXPECT_FALSE(child<QLabel>("testResult")->isVisibleTo(&view())) << "the result spoke of the missing key";
}

// The check runs off the main thread; its answer reaches a window only while the window is there.
TEST(ConnectionTestInBackground, AnAnswerReachesOnlyAWindowThatIsStillThere)
{
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed meanwhile" : "still open");
        FakeClock clock;
        FakeMainQueue queue{clock};
        FakeBackground background;
        auto window = std::make_unique<QObject>();
        std::optional<QString> answer;
        ::ConnectionTest::runInBackground(background, queue, window.get(),
                                          [&](const QString& result) { answer = result; });
        background.runPending();
        if (closed)
            window.reset();
        queue.runDue();
        EXPECT_EQ(answer.has_value(), !closed);
    }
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

// ---- the welcome --------------------------------------------------------------------------------

class WelcomeViewTest : public SettingsViewTest {
protected:
    void SetUp() override
    {
        SettingsViewTest::SetUp();
        qputenv("SCRIVLO_API_URL", server_.url().toUtf8());
    }
    void TearDown() override
    {
        welcome_.reset();
        SettingsViewTest::TearDown();
    }

    WelcomeView& welcome()
    {
        if (!welcome_) {
            keyStore_ =
                std::make_unique<ApiKeyStore>(std::make_unique<FakeKeyring>(keyring_), background_, queue_);
            AppSettings::setKeySource([this] { return keyStore_->keyForRequest(); });
            background_.runPending();
            welcome_ = std::make_unique<WelcomeView>(WelcomeView::Dependencies{
                *keyStore_, background_, queue_, [this] { return trusted_; }, [this] { ++enableRequests_; }});
            welcome_->show();
            queue_.runDue();
        }
        return *welcome_;
    }

    template <typename W> W* part(const char* name)
    {
        W* widget = welcome().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    ChatCompletionsServer server_;
    int enableRequests_ = 0;
    std::unique_ptr<WelcomeView> welcome_;
};

TEST_F(WelcomeViewTest, SaysWhatScrivloDoesWhereToGetAKeyAndWhereToStart)
{
    EXPECT_TRUE(part<QLabel>("welcomeIntro")->text().contains(QStringLiteral("never sends")));
    EXPECT_TRUE(
        part<QLabel>("welcomeKeyHint")->text().contains(QStringLiteral("https://openrouter.ai/keys")));
    EXPECT_TRUE(part<QLabel>("welcomeStart")
                    ->text()
                    .startsWith(QStringLiteral("Open WhatsApp Web in your browser and start typing.")));
    welcome().resize(welcome().minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(layoutFaults(welcome()).join(u'\n').toStdString(), "");
}

// The key typed here goes to the keyring, and "Test" says whether the service takes it.
TEST_F(WelcomeViewTest, TestSaysWhetherTheKeyWorks)
{
    auto* test = part<QPushButton>("welcomeTest");
    EXPECT_EQ(test->text(), QStringLiteral("Test"));
    QTest::mouseClick(test, Qt::LeftButton);
    settle();
    EXPECT_TRUE(
        part<QLabel>("welcomeTestResult")->text().startsWith(QStringLiteral("\u2717 No OpenRouter API key")));

    QTest::keyClicks(part<QLineEdit>("welcomeKeyField"), QStringLiteral("sk-typed"));
    settle();
    EXPECT_EQ(keyring_.key, QStringLiteral("sk-typed"));
    EXPECT_FALSE(part<QLabel>("welcomeTestResult")->isVisibleTo(&welcome())) << "it spoke of no key";
    server_.enqueue(
        ChatCompletionsServer::streamed({QStringLiteral("Hello, this is a quick test message.")}));
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(test->text(), QStringLiteral("Testing\u2026"));
    settle();
    EXPECT_TRUE(part<QLabel>("welcomeTestResult")
                    ->text()
                    .startsWith(QStringLiteral("\u2713 Working: OpenRouter answered")))
        << part<QLabel>("welcomeTestResult")->text().toStdString();
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0].headers.value("authorization"), QByteArray("Bearer sk-typed"));
}

TEST_F(WelcomeViewTest, TheAccessibilitySwitchTurnsItOn)
{
    trusted_ = false;
    auto* enable = part<QPushButton>("welcomeEnableAccessibility");
    EXPECT_TRUE(enable->isVisibleTo(&welcome()));
    EXPECT_TRUE(
        part<QLabel>("welcomeAccessibility")->text().startsWith(QStringLiteral("Accessibility is off")));
    trusted_ = true; // what the desktop answers once it is on
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_EQ(enableRequests_, 1);
    EXPECT_FALSE(enable->isVisibleTo(&welcome()));
    EXPECT_EQ(part<QLabel>("welcomeAccessibility")->text(), QStringLiteral("\u2713 Accessibility is on."));
}
