#include "shell/AppDelegate.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "monitor/ChoiceStats.h"
#include "platform/Accessibility.h"
#include "service/ModelService.h"
#include "settings/AccessibilitySwitch.h"
#include "settings/ApiKeyStore.h"
#include "settings/SettingsView.h"
#include "settings/WelcomeView.h"
#include "settings/WindowState.h"
#include "shell/AppIcon.h"

#include <QApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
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

// The settings window keeps the size the user gave it for the next start.
class SettingsWindow final : public QWidget {
public:
    SettingsWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    {
    }

protected:
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        if (!event->spontaneous())
            WindowState::setSettingsSize(size());
    }
};

// The size the layout asks for, or the one kept from the last start when that is larger, within
// the screen.
QSize initialSize(const QWidget& window)
{
    QSize size = window.sizeHint().expandedTo(window.minimumSize());
    const QSize kept = WindowState::settingsSize();
    if (kept.isValid())
        size = size.expandedTo(kept);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(window.minimumSize());
    return size;
}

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
        keyLoaded_ = true;
        refreshStatus();
        if (serviceConfigured())
            return;
        // A first start without a key shows how to begin; later ones the settings.
        if (WindowState::welcomeShown())
            openSettings();
        else
            openWelcome();
    });
}

void AppDelegate::setUpStatusItem()
{
    menu_ = std::make_unique<StatusMenu>();
    statusEntry_ = menu_->addAction(QString());
    statusEntry_->setEnabled(false); // a line to read, not a command
    menu_->addSeparator();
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
    menu_->addAction(QStringLiteral("Getting Started\u2026"), this, &AppDelegate::openWelcome);
    menu_->addAction(QStringLiteral("Check for Updates\u2026"), this, &AppDelegate::checkForUpdates);
    menu_->addAction(QStringLiteral("About Scrivlo"), this, &AppDelegate::showAbout);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Scrivlo"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    enabledEntry_->setCheckable(true);
    compareEntry_->setCheckable(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::refreshMenu);

    connect(&AppSettings::shared().d(), &Preferences::changed, this, &AppDelegate::refreshStatus);
    connect(&keyStore_, &ApiKeyStore::changed, this, &AppDelegate::refreshStatus);
    connect(new AccessibilitySwitch(this), &AccessibilitySwitch::changed, this, [this] {
        refreshStatus();
        // The trust test keeps its answer for a second; read it again once that has passed.
        QTimer::singleShot(1200, this, &AppDelegate::refreshStatus);
    });

    statusItem_ = std::make_unique<QSystemTrayIcon>(appIcon());
    statusItem_->setToolTip(QStringLiteral("Scrivlo"));
    statusItem_->setContextMenu(menu_.get());
    // A left click opens the same menu: the item has no other action.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    menu_->popup(QCursor::pos());
            });
    refreshStatus();
    statusItem_->show();

    trayAvailable_ =
        services_.isTrayAvailable ? services_.isTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable_) {
        // Without a tray the program would be invisible: the settings window stands in for it.
        FileLog::log(QStringLiteral("no system tray found: opening the settings window"));
        openSettings();
    }
}

void AppDelegate::refreshMenu()
{
    refreshStatus();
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
    refreshStatus(); // a pause shows as suggestions off do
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

void AppDelegate::setMonitorActivity(bool working, const QString& failure)
{
    working_ = working;
    lastFailure_ = failure;
    refreshStatus();
}

void AppDelegate::setUpdateAvailable(const QString& version)
{
    updateVersion_ = version;
    refreshStatus();
}

// OpenRouter needs a key; a compatible server needs none, only a usable address.
bool AppDelegate::serviceConfigured()
{
    if (ModelServices::current().isOpenRouter())
        return !AppSettings::shared().apiKey().isEmpty();
    return !ModelServices::serverAddressProblem(AppSettings::shared().d().get(Pref::serverURL)).has_value();
}

void AppDelegate::refreshStatus()
{
    if (!statusItem_)
        return; // before launch
    TrayStatus::Facts facts;
    Preferences& d = AppSettings::shared().d();
    facts.enabled = d.get(Pref::enabled) && !(services_.pauseState && services_.pauseState());
    facts.trusted = desktop_.accessibility.isTrusted();
    facts.keyConfigured = !keyLoaded_ || serviceConfigured(); // the keyring answers late
    facts.working = working_;
    facts.lastFailure = lastFailure_;
    facts.updateVersion = updateVersion_;
    const TrayStatus::Status next = TrayStatus::of(facts);
    // A long error from the service would make the menu as wide as the screen.
    statusEntry_->setText(QFontMetrics(menu_->font()).elidedText(next.line, Qt::ElideRight, 360));
    if (next.state != status_.state || statusItem_->icon().isNull())
        statusItem_->setIcon(trayIcon(next.state));
    status_ = next;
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

void AppDelegate::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Scrivlo"),
                                QStringLiteral("Scrivlo %1").arg(QStringLiteral(SCRIVLO_VERSION)));
    box->setObjectName(QStringLiteral("aboutScrivlo"));
    box->setIconPixmap(appIcon().pixmap(64, 64));
    box->setInformativeText(QStringLiteral(
        "A writing assistant for people who serve customers over WhatsApp. While you type, it rewrites "
        "your draft in the tone you chose; in an open chat with an empty input box, it drafts a reply "
        "from your business profile and FAQs. Tab takes a suggestion, Esc dismisses it; Scrivlo never "
        "sends anything."));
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
        auto window = std::make_unique<SettingsWindow>();
        window->setObjectName(QStringLiteral("settingsWindow"));
        window->setWindowTitle(QStringLiteral("Scrivlo"));
        window->setWindowIcon(appIcon());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SettingsView({keyStore_, desktop_.background, desktop_.mainQueue,
                                       [this] { return desktop_.accessibility.isTrusted(); },
                                       QCoreApplication::applicationFilePath(),
                                       new AccessibilitySwitch(window.get()), services_.sessionAdvice,
                                       ChoiceStats::shared().fileName(), services_.serverKeyStore});
        layout->addWidget(view);
        view->setTrayMissing(!trayAvailable_);
        connect(view, &SettingsView::quitRequested, qApp, &QCoreApplication::quit);
        view->fitToContents();
        window->resize(initialSize(*window)); // closing only hides it
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        settingsWindow_ = std::move(window);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
    raiseTrustRequest(); // the question it asks comes before the settings
}

void AppDelegate::openWelcome()
{
    if (!welcomeWindow_) {
        auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("welcomeWindow"));
        window->setWindowTitle(QStringLiteral("Welcome to Scrivlo"));
        window->setWindowIcon(appIcon());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Accessibility& accessibility = desktop_.accessibility;
        auto* view = new WelcomeView({keyStore_, desktop_.background, desktop_.mainQueue,
                                      [&accessibility] { return accessibility.isTrusted(); },
                                      [&accessibility] { accessibility.enableAccessibility(); },
                                      new AccessibilitySwitch(window.get())});
        layout->addWidget(view);
        connect(view, &WelcomeView::settingsRequested, this, &AppDelegate::openSettings);
        connect(view, &WelcomeView::doneRequested, window.get(), &QWidget::close);
        window->resize(window->sizeHint().expandedTo(QSize(520, 0)));
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        welcomeWindow_ = std::move(window);
    }
    WindowState::setWelcomeShown();
    welcomeWindow_->show();
    welcomeWindow_->raise();
    welcomeWindow_->activateWindow();
    raiseTrustRequest();
}

void AppDelegate::raiseTrustRequest()
{
    if (QMessageBox* request = trust_.dialog()) {
        request->raise();
        request->activateWindow();
    }
}
