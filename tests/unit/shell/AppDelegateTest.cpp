#include "support/FakeKeyring.h"

#include "settings/ApiKeyStore.h"
#include "settings/SettingsView.h"
#include "settings/WindowState.h"
#include "shell/AppDelegate.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::freshSettings();
        TestEnvironment::clearLog();
        qunsetenv("OPENROUTER_API_KEY");
        QFile::remove(WindowState::path()); // a first start
        // As the program has it: windows closed by a quit must not ask to quit again later.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    AppDelegate& delegate()
    {
        if (!delegate_) {
            keyStore_ = std::make_unique<ApiKeyStore>(std::make_unique<FakeKeyring>(keyring_),
                                                      desk_.background, desk_.queue);
            AppSettings::setKeySource([this] { return keyStore_->keyForRequest(); });
            delegate_ = std::make_unique<AppDelegate>(
                desk_, *keyStore_,
                AppServices{[this] { steps_ << "monitor"; }, [this] { steps_ << "updates"; },
                            [this] { steps_ << "check"; }, [this] { return trayAvailable_; },
                            [this] { steps_ << "accessibility place"; }});
        }
        return *delegate_;
    }

    void launch()
    {
        delegate().launch();
        desk_.background.runPending(); // the keyring answers
        desk_.queue.runDue();          // then the key test runs
        QCoreApplication::processEvents();
    }

    QAction* entry(const QString& title)
    {
        for (QAction* action : delegate().menu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    // What a user sees when the menu opens.
    void openMenu() { Q_EMIT delegate().menu()->aboutToShow(); }

    // Requests to switch accessibility on that are open on screen.
    static int requestsOnScreen()
    {
        int open = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            open += window->objectName() == QStringLiteral("accessibilityRequest") && window->isVisible();
        return open;
    }

    void TearDown() override
    {
        delegate_.reset();
        AppSettings::setKeySource({});
        keyStore_.reset();
        // Nothing of a program that is gone stays on screen for the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList left;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible())
                left << window->objectName();
        EXPECT_EQ(left, QStringList()) << "windows left open";
    }

    FakeDesktop desk_;
    FakeKeyring::State keyring_;
    std::unique_ptr<ApiKeyStore> keyStore_;
    std::unique_ptr<AppDelegate> delegate_;
    QStringList steps_;
    bool trayAvailable_ = true;
};

TEST_F(AppDelegateTest, MenuHasItsStatusLineAndEntriesInOrderWithTheirKeys)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QStringList titles;
    for (QAction* action : delegate().menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Scrivlo is ready"), QStringLiteral("---"),
                           QStringLiteral("Suggestions Enabled"), QStringLiteral("Compare Two Models"),
                           QStringLiteral("Grant Accessibility Access\u2026"), QStringLiteral("---"),
                           QStringLiteral("Settings\u2026"), QStringLiteral("Getting Started\u2026"),
                           QStringLiteral("Check for Updates\u2026"), QStringLiteral("About Scrivlo"),
                           QStringLiteral("---"), QStringLiteral("Quit Scrivlo")}));
    EXPECT_FALSE(delegate().menu()->actions().first()->isEnabled()) << "the status line is no command";
    EXPECT_EQ(entry(QStringLiteral("Settings\u2026"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(entry(QStringLiteral("Quit Scrivlo"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(entry(QStringLiteral("Check for Updates\u2026"))->shortcut().isEmpty());
    EXPECT_EQ(delegate().statusItem()->contextMenu(), delegate().menu());
    EXPECT_EQ(delegate().statusItem()->toolTip(), QStringLiteral("Scrivlo"));
    EXPECT_FALSE(delegate().statusItem()->icon().isNull());
}

TEST_F(AppDelegateTest, CheckMarksFollowTheStoredValuesEachTimeTheMenuOpens)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    Preferences& d = AppSettings::shared().d();
    QAction* enabled = entry(QStringLiteral("Suggestions Enabled"));
    QAction* compare = entry(QStringLiteral("Compare Two Models"));

    openMenu(); // fresh preferences: the registered defaults
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_FALSE(compare->isChecked());

    enabled->trigger(); // the first choice stores false
    EXPECT_TRUE(d.contains(QStringLiteral("enabled")));
    EXPECT_FALSE(d.boolean(QStringLiteral("enabled")));
    openMenu();
    EXPECT_FALSE(enabled->isChecked());
    enabled->trigger();
    EXPECT_TRUE(d.boolean(QStringLiteral("enabled")));

    compare->trigger();
    compare->trigger();
    EXPECT_FALSE(d.boolean(QStringLiteral("compareMode")));

    d.setBool(QStringLiteral("compareMode"), true); // changed elsewhere (the settings window)
    openMenu();
    EXPECT_TRUE(compare->isChecked());
    EXPECT_TRUE(enabled->isChecked());
}

TEST_F(AppDelegateTest, AccessibilityEntryIsShownOnlyWithoutTrust)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    desk_.accessibility.trusted = false;
    launch();
    QAction* grant = entry(QStringLiteral("Grant Accessibility Access\u2026"));
    openMenu();
    EXPECT_TRUE(grant->isVisible());
    desk_.accessibility.trusted = true; // granted while running: no relaunch needed
    openMenu();
    EXPECT_FALSE(grant->isVisible());

    delete delegate().trustDialog().dialog(); // the request of the launch, closed
    grant->trigger();
    ASSERT_NE(delegate().trustDialog().dialog(), nullptr); // asked regardless of trust
    EXPECT_EQ(steps_.last(), QStringLiteral("accessibility place"));
    grant->trigger();
    EXPECT_EQ(requestsOnScreen(), 1) << "one request at a time";
    QAbstractButton* enable = delegate().trustDialog().dialog()->buttons().first();
    ASSERT_EQ(enable->text(), QStringLiteral("Enable"));
    enable->click();
    EXPECT_EQ(desk_.accessibility.enableRequests, 1);
}

TEST_F(AppDelegateTest, LaunchLogsTrustAsksOnceAndStartsInOrder)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    desk_.accessibility.trusted = false;
    launch();
    EXPECT_TRUE(
        TestEnvironment::readLog().contains(QStringLiteral("launched, accessibility trusted = false")));
    EXPECT_EQ(requestsOnScreen(), 1);
    EXPECT_EQ(desk_.accessibility.enableRequests, 0) << "only the user switches it on";
    EXPECT_EQ(steps_, (QStringList{QStringLiteral("monitor"), QStringLiteral("updates")}));
    EXPECT_EQ(delegate().settingsWindow(), nullptr); // a key is configured
}

TEST_F(AppDelegateTest, LaunchWithTrustAsksNothing)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    EXPECT_TRUE(
        TestEnvironment::readLog().contains(QStringLiteral("launched, accessibility trusted = true")));
    EXPECT_EQ(requestsOnScreen(), 0);
    openMenu();
    EXPECT_FALSE(entry(QStringLiteral("Grant Accessibility Access\u2026"))->isVisible());
}

TEST_F(AppDelegateTest, SettingsWindowOpensAtLaunchOnlyWithoutAnyKey)
{
    struct Case {
        const char* name;
        QString stored;  // "openRouterAPIKey"
        QString keyring; // the keyring entry
        QString env;     // OPENROUTER_API_KEY
        bool opens;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}, true},
        {"blanks", QStringLiteral("   "), {}, {}, false},
        {"keyring", {}, QStringLiteral("sk-ring"), {}, false},
        {"environment", {}, {}, QStringLiteral("sk-env"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WindowState::setWelcomeShown(); // not the first start
        if (!c.stored.isEmpty())
            AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), c.stored);
        keyring_.key = c.keyring;
        if (!c.env.isEmpty())
            qputenv("OPENROUTER_API_KEY", c.env.toUtf8());
        launch();
        ASSERT_EQ(delegate().settingsWindow() != nullptr, c.opens);
        if (c.opens) {
            EXPECT_TRUE(delegate().settingsWindow()->isVisible());
        }
        EXPECT_EQ(delegate().welcomeWindow(), nullptr);
        qunsetenv("OPENROUTER_API_KEY");
    }
}

// The first start without a key shows the welcome instead of the settings, once; the menu shows it
// again whenever asked.
TEST_F(AppDelegateTest, TheFirstStartWithoutAKeyWelcomesOnce)
{
    launch();
    ASSERT_NE(delegate().welcomeWindow(), nullptr);
    EXPECT_TRUE(delegate().welcomeWindow()->isVisible());
    EXPECT_EQ(delegate().settingsWindow(), nullptr);
    QTest::mouseClick(delegate().welcomeWindow()->findChild<QPushButton*>(QStringLiteral("welcomeSettings")),
                      Qt::LeftButton);
    ASSERT_NE(delegate().settingsWindow(), nullptr);
    EXPECT_TRUE(delegate().settingsWindow()->isVisible());
    QTest::mouseClick(delegate().welcomeWindow()->findChild<QPushButton*>(QStringLiteral("welcomeDone")),
                      Qt::LeftButton);
    EXPECT_FALSE(delegate().welcomeWindow()->isVisible());
    delegate().settingsWindow()->close();

    TearDown(); // the next start, still without a key: the settings, no welcome
    delegate_.reset();
    TestEnvironment::freshSettings();
    launch();
    EXPECT_EQ(delegate().welcomeWindow(), nullptr);
    ASSERT_NE(delegate().settingsWindow(), nullptr);
    entry(QStringLiteral("Getting Started\u2026"))->trigger();
    ASSERT_NE(delegate().welcomeWindow(), nullptr);
    EXPECT_TRUE(delegate().welcomeWindow()->isVisible());
    delegate().welcomeWindow()->close();
    delegate().settingsWindow()->close();
}

// The icon and the status line follow the stored switches, the monitor's reports and the checks.
TEST_F(AppDelegateTest, TheTrayTellsPausedWorkingErrorAndUpdate)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QAction* line = delegate().menu()->actions().first();
    const auto shows = [&](const char* icon, const QString& text) {
        EXPECT_EQ(delegate().statusItem()->icon().name().toStdString(), icon);
        EXPECT_FALSE(delegate().statusItem()->icon().pixmap(22, 22).isNull())
            << "pixels too, for hosts without the theme";
        EXPECT_EQ(line->text(), text);
    };
    shows("scrivlo", QStringLiteral("Scrivlo is ready"));
    entry(QStringLiteral("Suggestions Enabled"))->trigger();
    shows("scrivlo-paused", QStringLiteral("Suggestions are paused"));
    entry(QStringLiteral("Suggestions Enabled"))->trigger();
    delegate().setMonitorActivity(true, {});
    shows("scrivlo-working", QStringLiteral("Writing a suggestion\u2026"));
    delegate().setMonitorActivity(false, QStringLiteral("OpenRouter HTTP 401: nope"));
    shows("scrivlo-error", QStringLiteral("The last request failed: OpenRouter HTTP 401: nope"));
    delegate().setMonitorActivity(false, {});
    delegate().setUpdateAvailable(QStringLiteral("0.9.0"));
    shows("scrivlo-update", QStringLiteral("Scrivlo 0.9.0 is ready to install"));
    desk_.accessibility.trusted = false; // switched off elsewhere: seen when the menu opens
    openMenu();
    shows("scrivlo-error", QStringLiteral("Accessibility is off: choose Grant Accessibility Access\u2026"));
    delete delegate().trustDialog().dialog();
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QString());
    shows("scrivlo-error", QStringLiteral("No API key: add one in Settings\u2026"));
}

TEST_F(AppDelegateTest, AboutSaysWhatScrivloIsAndItsVersion)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    entry(QStringLiteral("About Scrivlo"))->trigger();
    QMessageBox* about = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("aboutScrivlo") && window->isVisible())
            about = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("Scrivlo " SCRIVLO_VERSION));
    EXPECT_TRUE(about->informativeText().contains(QStringLiteral("WhatsApp")));
    EXPECT_FALSE(about->iconPixmap().isNull());
    about->close();
}

TEST_F(AppDelegateTest, SettingsIsOneReusableWindow)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QAction* settings = entry(QStringLiteral("Settings\u2026"));
    settings->trigger();
    QWidget* window = delegate().settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Scrivlo"));
    EXPECT_EQ(window->size(), window->sizeHint().expandedTo(window->minimumSize())); // what its layout asks
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->isVisible());

    auto* view = window->findChild<SettingsView*>();
    view->setProperty("marker", 7); // state kept in the content survives closing
    window->close();
    EXPECT_FALSE(window->isVisible());
    settings->trigger();
    settings->trigger();
    EXPECT_EQ(delegate().settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<SettingsView*>()->property("marker").toInt(), 7);
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        windows += top->findChild<SettingsView*>() != nullptr;
    EXPECT_EQ(windows, 1);
}

TEST_F(AppDelegateTest, TheSettingsWindowKeepsItsSizeForTheNextStart)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    delegate().openSettings();
    QWidget* window = delegate().settingsWindow();
    const QSize larger = window->size() + QSize(120, 80);
    window->resize(larger);
    window->close();

    TearDown(); // the next start, with the same state folder
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    delegate().openSettings();
    EXPECT_EQ(delegate().settingsWindow()->size(), larger);
    delegate().settingsWindow()->close();
    QFile::remove(WindowState::path());
}

// Without a tray host the settings window stands in for the icon: it says why and offers Quit.
TEST_F(AppDelegateTest, WithoutATrayHostTheSettingsWindowExplainsAndQuits)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    trayAvailable_ = false;
    launch();
    QWidget* window = delegate().settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral("no system tray found")));
    auto* notice = window->findChild<QWidget*>(QStringLiteral("trayNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(window));

    auto* quit = window->findChild<QPushButton*>(QStringLiteral("quitButton"));
    ASSERT_NE(quit, nullptr);

    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    QTimer watchdog;
    bool timedOut = false;
    watchdog.callOnTimeout([&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    window->close();
}

TEST_F(AppDelegateTest, WithATrayHostTheWindowSaysNothingOfIt)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    delegate().openSettings();
    QWidget* window = delegate().settingsWindow();
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("trayNotice"))->isVisibleTo(window));
    window->close();
}

TEST_F(AppDelegateTest, TheAccessibilityRequestStaysAboveTheSettingsWindow)
{
    WindowState::setWelcomeShown();
    desk_.accessibility.trusted = false;
    launch(); // no key: the settings window opens after the request
    ASSERT_NE(delegate().settingsWindow(), nullptr);
    ASSERT_NE(delegate().trustDialog().dialog(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), delegate().trustDialog().dialog());
    delete delegate().trustDialog().dialog();
    delegate().settingsWindow()->close();
}

TEST_F(AppDelegateTest, KeyEquivalentsWorkWhileTheMenuIsOpen)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QTest::keyClick(delegate().menu(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(delegate().settingsWindow(), nullptr);
    EXPECT_TRUE(delegate().settingsWindow()->isVisible());
}

TEST_F(AppDelegateTest, CheckForUpdatesAsksTheChecker)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    entry(QStringLiteral("Check for Updates\u2026"))->trigger();
    EXPECT_EQ(steps_.last(), QStringLiteral("check"));
}

TEST_F(AppDelegateTest, QuitEntryEndsTheEventLoop)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QTimer::singleShot(0, [this] { entry(QStringLiteral("Quit Scrivlo"))->trigger(); });
    QTimer watchdog;
    bool timedOut = false;
    watchdog.callOnTimeout([&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

} // namespace
