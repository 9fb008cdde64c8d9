#include "shell/StatusBarProgram.h"

#include "ax/SessionAdvice.h"
#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "core/Libexec.h"
#include "core/UserError.h"
#include "monitor/ShortcutKeys.h"
#include "monitor/TypingMonitor.h"
#include "panel/SuggestionPanelController.h"
#include "platform/LinuxDesktop.h"
#include "platform/portal/PortalColorScheme.h"
#include "platform/secret/KeyringHelper.h"
#include "platform/x11/LinuxDisplaySession.h"
#include "settings/ApiKeyStore.h"
#include "shell/AppDelegate.h"
#include "shell/AppIcon.h"
#include "shell/DesktopEntries.h"
#include "shell/DesktopLook.h"
#include "shell/SingleInstance.h"
#include "shell/UpdatePrompter.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int relaunchWaitMs = 10000;

void describeApplication()
{
    QApplication::setApplicationName(QStringLiteral("Scrivlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Scrivlo"));
    QApplication::setApplicationVersion(QStringLiteral(SCRIVLO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("scrivlo"));
    QApplication::setWindowIcon(appIcon());
    // The program lives in the tray: closing the settings window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The first line of every start: which program, in which kind of session.
void noteStart(bool relaunched)
{
    FileLog::log(QStringLiteral("started Scrivlo %1, session %2%3")
                     .arg(QStringLiteral(SCRIVLO_VERSION),
                          SessionAdvice::sessionName(LinuxDisplaySession().kind()),
                          relaunched ? QStringLiteral(", relaunched after an update") : QString()));
}

// A second start only asks the running one to show its settings window.
int handOverToRunningInstance(SingleInstance& instance)
{
    const bool told = instance.askRunningToOpenSettings();
    FileLog::log(told ? QStringLiteral("already running: asked it to open its settings window")
                      : QStringLiteral("already running, but it did not answer"));
    std::fprintf(stderr, told ? "scrivlo: already running; its settings window is open\n"
                              : "scrivlo: already running, but it does not answer\n");
    return told ? 0 : 1;
}

void noteSessionType(DisplaySession& session)
{
    if (!DisplaySession::isWayland(session.kind()))
        return;
    // The user chose another Qt platform: the panel then is a Wayland window, which takes focus.
    FileLog::log(
        QGuiApplication::platformName() == QStringLiteral("xcb")
            ? QStringLiteral("wayland session (") + SessionAdvice::sessionName(session.kind()) +
                  QStringLiteral("): Scrivlo runs on XWayland")
            : QStringLiteral("wayland session: Scrivlo's windows are not on XWayland (QT_QPA_PLATFORM=") +
                  qEnvironmentVariable("QT_QPA_PLATFORM") + QStringLiteral("), cards may take focus"));
}

// A bundle keeps the menu, its icon and the login start pointing at itself; a packaged program
// leaves them to the package.
void refreshDesktopEntries()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString bundle = DesktopEntries::bundleOf(program);
    if (bundle.isEmpty())
        return;
    FileLog::log(DesktopEntries::refresh(program)
                     ? QStringLiteral("desktop entries point at ") + bundle
                     : QStringLiteral("could not write the desktop entries for ") + bundle);
}

// `scrivlo update --yes` replaced this program's bundle: the updated program takes its place.
void relaunchIntoUpdate()
{
    if (UpdateChecker::isPackaged() || UpdateChecker::isBuiltFromSource()) {
        FileLog::log(QStringLiteral("relaunch asked for, but this program is no bundle: it keeps running"));
        return;
    }
    try {
        UpdateInstaller::relaunch(UpdateChecker::installPath());
    } catch (const UserError& error) {
        FileLog::log(QStringLiteral("relaunch failed: ") + error.description());
        return;
    }
    FileLog::log(QStringLiteral("updated from the command line, relaunching"));
    QCoreApplication::quit();
}

} // namespace

void noteMadePrivate(int madePrivate)
{
    if (madePrivate > 0)
        FileLog::log(QStringLiteral("own files: %1 made private").arg(madePrivate));
}

int runStatusBarProgram(int argc, char** argv, int madePrivate)
{
    // One malloc arena for every thread: the program's few threads allocate little, and an arena of
    // their own each (streams, paint helpers) kept about 0.3 MB more resident all day.
    mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    describeApplication();

    // A relaunch after an update starts while the old program may still be quitting: wait for it
    // rather than hand over to it.
    const bool relaunched = qEnvironmentVariable("SCRIVLO_RELAUNCHED") == QStringLiteral("1");
    qunsetenv("SCRIVLO_RELAUNCHED");
    noteStart(relaunched);
    noteMadePrivate(madePrivate);
    SingleInstance instance;
    if (!instance.claim(relaunched ? relaunchWaitMs : 0))
        return handOverToRunningInstance(instance);
    UpdateInstaller::recover(UpdateChecker::installPath()); // an install that died half-way
    refreshDesktopEntries();
    PortalColorScheme colorScheme; // before any window: the first one is drawn in the desktop's look
    DesktopLook look(colorScheme);

    LinuxDesktop backends; // first: the key stores' keyring calls run in its background
    const QString keyringHelper = Libexec::path(QStringLiteral("scrivlo-keyring"));
    ApiKeyStore keyStore(std::make_unique<KeyringHelper>(keyringHelper), backends.background,
                         backends.mainQueue);
    AppSettings::setKeySource([&keyStore] { return keyStore.keyForRequest(); });
    ApiKeyStore serverKeyStore(std::make_unique<KeyringHelper>(keyringHelper, KeyItem::server),
                               backends.background, backends.mainQueue);
    AppSettings::setServerKeySource([&serverKeyStore] { return serverKeyStore.keyForRequest(); });

    noteSessionType(backends.session);
    Desktop desktop = backends.desktop();
    SuggestionPanelController panel(desktop);
    TypingMonitor monitor(desktop, panel);
    ShortcutKeys shortcuts(backends.shortcuts, monitor);
    AppDelegate delegate(
        desktop, keyStore,
        AppServices{
            [&monitor, &shortcuts] {
                monitor.start();
                shortcuts.start();
            },
            [&backends] { UpdatePrompter::startPeriodicChecks(backends.background, backends.mainQueue); },
            [&backends] { UpdatePrompter::check(backends.background, backends.mainQueue, true); },
            {},
            {},
            [&backends, &monitor, &shortcuts] {
                const QString session = SessionAdvice::text(SessionAdvice::forStatus(
                    backends.session.kind(), backends.engine, monitor.unreachableBrowserSeen()));
                QStringList advice{session, shortcuts.problem()};
                advice.removeAll(QString());
                return advice.join(QStringLiteral("\n\n"));
            },
            [&monitor](std::optional<double> seconds) { monitor.pauseSuggestions(seconds); },
            [&monitor] { monitor.resumeSuggestions(); },
            [&monitor] { return monitor.pause(); },
            &serverKeyStore,
        });
    monitor.setPauseHandler([&delegate] { delegate.refreshPause(); });
    QObject::connect(&instance, &SingleInstance::settingsRequested, &delegate, &AppDelegate::openSettings);
    monitor.setActivityObserver([&delegate](const TypingMonitor::Activity& activity) {
        delegate.setMonitorActivity(activity.working, activity.failure);
    });
    UpdatePrompter::setUpdateFoundObserver(
        [&delegate](const QString& version) { delegate.setUpdateAvailable(version); });
    QObject::connect(&instance, &SingleInstance::relaunchRequested, &app, relaunchIntoUpdate);
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);

    const int status = QApplication::exec();
    UpdatePrompter::setUpdateFoundObserver({});
    monitor.setActivityObserver({});
    AppSettings::setKeySource({}); // the stores go before requests still in flight could ask them
    AppSettings::setServerKeySource({});
    return status;
}
