#include "support/FakeKeyring.h"

#include "settings/ApiKeyStore.h"
#include "settings/SettingsView.h"
#include "shell/AppDelegate.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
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
    }

    AppDelegate& delegate()
    {
        if (!delegate_) {
            keyStore_ = std::make_unique<ApiKeyStore>(std::make_unique<FakeKeyring>(keyring_),
                                                      desk_.background, desk_.queue);
            AppSettings::setKeySource([this] { return keyStore_->keyForRequest(); });
            AppServices services{[this] { steps_ << "monitor"; }, [this] { steps_ << "updates"; },
                                 [this] { steps_ << "check"; }, [this] { return trayAvailable_; },
                                 [this] { steps_ << "accessibility place"; }};
            if (withServices_)
                withServices_(services);
            delegate_ = std::make_unique<AppDelegate>(desk_, *keyStore_, std::move(services));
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
    std::function<void(AppServices&)> withServices_; // more services, set before the first delegate()
};

TEST_F(AppDelegateTest, MenuHasTheEightEntriesInOrderWithTheirKeys)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QStringList titles;
    for (QAction* action : delegate().menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Suggestions Enabled"), QStringLiteral("Compare Two Models"),
                           QStringLiteral("Grant Accessibility Access\u2026"), QStringLiteral("---"),
                           QStringLiteral("Settings\u2026"), QStringLiteral("Check for Updates\u2026"),
                           QStringLiteral("---"), QStringLiteral("Quit Scrivlo")}));
    EXPECT_EQ(entry(QStringLiteral("Settings\u2026"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(entry(QStringLiteral("Quit Scrivlo"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(entry(QStringLiteral("Check for Updates\u2026"))->shortcut().isEmpty());
    EXPECT_EQ(delegate().statusItem()->contextMenu(), delegate().menu());
    EXPECT_EQ(delegate().statusItem()->toolTip(), QStringLiteral("Scrivlo"));
    EXPECT_FALSE(delegate().statusItem()->icon().isNull());
}

// The pause a monitor would keep, from the menu's three choices; Resume ends it.
TEST_F(AppDelegateTest, PauseEntriesPauseAndResumeAndTheTooltipSaysUntilWhen)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    std::optional<SuggestionPause> pause;
    QList<std::optional<double>> asked;
    withServices_ = [&](AppServices& services) {
        services.pauseSuggestions = [&](std::optional<double> seconds) {
            asked << seconds;
            const QDateTime end = QDateTime::fromString(QStringLiteral("2026-03-02T14:05:00"), Qt::ISODate);
            pause = SuggestionPause{seconds ? std::optional(end) : std::nullopt};
            delegate().refreshPause();
        };
        services.resumeSuggestions = [&] {
            pause.reset();
            delegate().refreshPause();
        };
        services.pauseState = [&] { return pause; };
    };
    launch();
    QAction* pauseEntry = entry(QStringLiteral("Pause Suggestions"));
    QAction* resume = entry(QStringLiteral("Resume Suggestions"));
    ASSERT_TRUE(pauseEntry && pauseEntry->menu() && resume);
    QStringList choices;
    for (QAction* action : pauseEntry->menu()->actions())
        choices << action->text();
    EXPECT_EQ(choices, (QStringList{QStringLiteral("For 15 Minutes"), QStringLiteral("For 1 Hour"),
                                    QStringLiteral("Until Resumed")}));

    const QString tooltips[] = {QStringLiteral("Scrivlo: suggestions paused until 14:05"),
                                QStringLiteral("Scrivlo: suggestions paused until 14:05"),
                                QStringLiteral("Scrivlo: suggestions paused until resumed")};
    for (int i = 0; i < 3; ++i) {
        openMenu();
        EXPECT_TRUE(pauseEntry->isVisible());
        EXPECT_FALSE(resume->isVisible());
        pauseEntry->menu()->actions()[i]->trigger();
        EXPECT_EQ(delegate().statusItem()->toolTip(), tooltips[i]);
        openMenu();
        EXPECT_FALSE(pauseEntry->isVisible());
        EXPECT_TRUE(resume->isVisible());
        resume->trigger();
        EXPECT_EQ(delegate().statusItem()->toolTip(), QStringLiteral("Scrivlo"));
    }
    EXPECT_EQ(asked, (QList<std::optional<double>>{15 * 60, 60 * 60, std::nullopt}));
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
        qunsetenv("OPENROUTER_API_KEY");
    }
}

TEST_F(AppDelegateTest, SettingsIsOneReusableFixedWindow)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    launch();
    QAction* settings = entry(QStringLiteral("Settings\u2026"));
    settings->trigger();
    QWidget* window = delegate().settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Scrivlo"));
    EXPECT_EQ(window->size(), QSize(560, 430));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable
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

TEST_F(AppDelegateTest, WithoutATrayHostTheSettingsWindowStandsIn)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-1"));
    trayAvailable_ = false;
    launch();
    ASSERT_NE(delegate().settingsWindow(), nullptr);
    EXPECT_TRUE(delegate().settingsWindow()->isVisible());
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral("no system tray found")));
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
