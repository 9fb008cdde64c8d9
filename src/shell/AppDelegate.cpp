#include "shell/AppDelegate.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "platform/Accessibility.h"
#include "service/ModelService.h"
#include "settings/AccessibilitySwitch.h"
#include "settings/ApiKeyStore.h"
#include "settings/SettingsView.h"
#include "shell/AppIcon.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// Where each desktop lets the user switch on assistive technologies; the first installed one
// that belongs to the running desktop wins, then any installed one.
struct AccessibilityPlace {
    const char* desktop;
    const char* program;
    QStringList arguments;
};

const AccessibilityPlace accessibilityPlaces[] = {
    {"GNOME", "gnome-control-center", {QStringLiteral("universal-access")}},
    {"KDE", "systemsettings", {QStringLiteral("kcm_access")}},
    {"KDE", "systemsettings5", {QStringLiteral("kcm_access")}},
    {"XFCE", "xfce4-accessibility-settings", {}},
    {"MATE", "mate-at-properties", {}},
};

// Qt matches the shortcuts of a menu's entries only through a menu bar; the status menu has none,
// so it answers its key equivalents itself while it is open.
class StatusMenu final : public QMenu {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const QKeySequence pressed(event->keyCombination());
        for (QAction* action : actions()) {
            if (action->isVisible() && action->isEnabled() && !action->shortcut().isEmpty() &&
                action->shortcut() == pressed) {
                close();
                action->trigger();
                return;
            }
        }
        QMenu::keyPressEvent(event);
    }
};

bool openAccessibilityPlace()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(u':');
    for (bool ownDesktopOnly : {true, false}) {
        for (const AccessibilityPlace& place : accessibilityPlaces) {
            if (ownDesktopOnly && !desktops.contains(QString::fromLatin1(place.desktop)))
                continue;
            const QString program = QStandardPaths::findExecutable(QString::fromLatin1(place.program));
            if (program.isEmpty())
                continue;
            FileLog::log(QStringLiteral("opening accessibility settings: ") +
                         QString::fromLatin1(place.program));
            return QProcess::startDetached(program, place.arguments);
        }
    }
    FileLog::log(QStringLiteral("no accessibility settings program found"));
    return false;
}

} // namespace

AppDelegate::AppDelegate(Desktop& desktop, ApiKeyStore& keyStore, AppServices services, QObject* parent)
    : QObject(parent), desktop_(desktop), keyStore_(keyStore), services_(std::move(services)),
      trust_(desktop.accessibility)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::launch()
{
    setUpStatusItem();

    FileLog::log(QStringLiteral("launched, accessibility trusted = ") +
                 (desktop_.accessibility.isTrusted() ? QStringLiteral("true") : QStringLiteral("false")));
    if (!desktop_.accessibility.isTrusted())
        trust_.ask();

    if (services_.startMonitor)
        services_.startMonitor();
    if (services_.startUpdateChecks)
        services_.startUpdateChecks();

    // The keyring answers off the main thread; the key test waits for its first answer. A key of
    // blanks counts as configured here. A compatible server needs no key, only a usable address.
    keyStore_.whenLoaded([this] {
        const ModelService service = ModelServices::current();
        if (service.isOpenRouter()
                ? AppSettings::shared().apiKey().isEmpty()
                : ModelServices::serverAddressProblem(AppSettings::shared().d().get(Pref::serverURL))
                      .has_value())
            openSettings();
    });
}

void AppDelegate::setUpStatusItem()
{
    menu_ = std::make_unique<StatusMenu>();
    enabledEntry_ =
        menu_->addAction(QStringLiteral("Suggestions Enabled"), this, &AppDelegate::toggleEnabled);
    compareEntry_ = menu_->addAction(QStringLiteral("Compare Two Models"), this, &AppDelegate::toggleCompare);
    if (services_.pauseSuggestions)
        addPauseEntries();
    accessibilityEntry_ = menu_->addAction(QStringLiteral("Grant Accessibility Access\u2026"), this,
                                           &AppDelegate::openAccessibilitySettings);
    menu_->addSeparator();
    QAction* settings = menu_->addAction(QStringLiteral("Settings\u2026"), this, &AppDelegate::openSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu_->addAction(QStringLiteral("Check for Updates\u2026"), this, &AppDelegate::checkForUpdates);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Scrivlo"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    enabledEntry_->setCheckable(true);
    compareEntry_->setCheckable(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::refreshMenu);

    statusItem_ = std::make_unique<QSystemTrayIcon>(appIcon());
    statusItem_->setToolTip(QStringLiteral("Scrivlo"));
    statusItem_->setContextMenu(menu_.get());
    // A left click opens the same menu: the item has no other action.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    menu_->popup(QCursor::pos());
            });
    statusItem_->show();

    const bool trayAvailable =
        services_.isTrayAvailable ? services_.isTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable) {
        // Without a tray the program would be invisible: the settings window stands in for it.
        FileLog::log(QStringLiteral("no system tray found: opening the settings window"));
        openSettings();
    }
}

void AppDelegate::refreshMenu()
{
    Preferences& d = AppSettings::shared().d();
    enabledEntry_->setChecked(d.get(Pref::enabled));
    compareEntry_->setChecked(d.get(Pref::compareMode));
    accessibilityEntry_->setVisible(!desktop_.accessibility.isTrusted());
    if (pauseEntry_) {
        const bool paused = services_.pauseState && services_.pauseState();
        pauseEntry_->setVisible(!paused);
        resumeEntry_->setVisible(paused);
    }
}

void AppDelegate::addPauseEntries()
{
    QMenu* durations = menu_->addMenu(QStringLiteral("Pause Suggestions"));
    pauseEntry_ = durations->menuAction();
    const std::pair<const char*, std::optional<double>> choices[] = {
        {"For 15 Minutes", 15 * 60}, {"For 1 Hour", 60 * 60}, {"Until Resumed", std::nullopt}};
    for (const auto& [label, seconds] : choices)
        durations->addAction(QString::fromLatin1(label), this,
                             [this, seconds] { services_.pauseSuggestions(seconds); });
    resumeEntry_ = menu_->addAction(QStringLiteral("Resume Suggestions"), this, [this] {
        if (services_.resumeSuggestions)
            services_.resumeSuggestions();
    });
    resumeEntry_->setVisible(false);
}

void AppDelegate::refreshPause()
{
    const std::optional<SuggestionPause> pause = services_.pauseState ? services_.pauseState() : std::nullopt;
    if (statusItem_)
        statusItem_->setToolTip(pauseText(pause));
}

QString AppDelegate::pauseText(const std::optional<SuggestionPause>& pause)
{
    if (!pause)
        return QStringLiteral("Scrivlo");
    if (!pause->end)
        return QStringLiteral("Scrivlo: suggestions paused until resumed");
    return QStringLiteral("Scrivlo: suggestions paused until ") +
           pause->end->toLocalTime().toString(QStringLiteral("HH:mm"));
}

void AppDelegate::toggle(const Pref::BoolKey& key)
{
    Preferences& d = AppSettings::shared().d();
    d.set(key, !d.get(key));
}

void AppDelegate::toggleEnabled()
{
    toggle(Pref::enabled);
}
void AppDelegate::toggleCompare()
{
    toggle(Pref::compareMode);
}

void AppDelegate::checkForUpdates()
{
    if (services_.checkForUpdates) {
        services_.checkForUpdates();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Scrivlo"),
                                QStringLiteral("Updates are not available in this build of Scrivlo."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void AppDelegate::openAccessibilitySettings()
{
    trust_.ask();
    if (services_.openAccessibilityPlace)
        services_.openAccessibilityPlace();
    else
        openAccessibilityPlace();
}

void AppDelegate::openSettings()
{
    if (!settingsWindow_) {
        auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("settingsWindow"));
        window->setWindowTitle(QStringLiteral("Scrivlo"));
        window->setWindowIcon(appIcon());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SettingsView({keyStore_, desktop_.background, desktop_.mainQueue,
                                       [this] { return desktop_.accessibility.isTrusted(); },
                                       QCoreApplication::applicationFilePath(),
                                       new AccessibilitySwitch(window.get()), services_.sessionAdvice});
        layout->addWidget(view);
        window->setFixedSize(view->size()); // not resizable; closing only hides it
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        settingsWindow_ = std::move(window);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}
