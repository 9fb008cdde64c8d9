#pragma once

#include "core/PreferenceKeys.h"
#include "monitor/SuggestionPause.h"
#include "platform/Desktop.h"
#include "shell/TrayStatus.h"
#include "shell/TrustDialog.h"

#include <QObject>

#include <functional>
#include <memory>

class ApiKeyStore;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class SettingsView;

// What the launch sequence and the menu start besides the shell itself.
struct AppServices {
    std::function<void()> startMonitor;
    std::function<void()> startUpdateChecks;
    std::function<void()> checkForUpdates; // the user asked
    // Whether a tray host shows the status item (QSystemTrayIcon's answer when unset).
    std::function<bool()> isTrayAvailable;
    // Shows where the desktop switches accessibility on (its settings program when unset).
    std::function<void()> openAccessibilityPlace;
    // What keeps Scrivlo from serving the session's windows and how to change it, for the settings
    // window's status section (empty: nothing).
    std::function<QString()> sessionAdvice = {};
    // Pausing suggestions for so many seconds or, without, until resumed; resuming; the pause now.
    // Unset: the menu offers no pause.
    std::function<void(std::optional<double> seconds)> pauseSuggestions = {};
    std::function<void()> resumeSuggestions = {};
    std::function<std::optional<SuggestionPause>()> pauseState = {};
    // The OpenAI-compatible server's key in the keyring, for the settings window (none: its field
    // is off).
    ApiKeyStore* serverKeyStore = nullptr;
};

// The status item with its menu, the launch sequence and the one settings window.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(Desktop& desktop, ApiKeyStore& keyStore, AppServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Once, when the event loop has started.
    void launch();

    // Check marks and the accessibility entry, from the stored values, each time the menu opens.
    void refreshMenu();
    void toggleEnabled();
    void toggleCompare();
    void checkForUpdates();
    void openAccessibilitySettings();
    void openSettings();
    void openWelcome();
    void showAbout();

    // What the tray tells: the monitor's requests and the update checks report here.
    void setMonitorActivity(bool working, const QString& failure);
    void setUpdateAvailable(const QString& version);
    // The state the icon and the menu's first line show, from the stored values and the reports.
    void refreshStatus();
    static bool serviceConfigured();
    TrayStatus::Status status() const { return status_; }
    // The status item's tooltip from the pause now; called when a pause begins or ends.
    void refreshPause();
    // "Scrivlo", or the pause it is in: "Scrivlo: suggestions paused until 14:05".
    static QString pauseText(const std::optional<SuggestionPause>& pause);

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    QWidget* welcomeWindow() const { return welcomeWindow_.get(); }
    const TrustDialog& trustDialog() const { return trust_; }

private:
    void setUpStatusItem();
    void toggle(const Pref::BoolKey& key);
    void raiseTrustRequest();
    void addPauseEntries();

    Desktop& desktop_;
    ApiKeyStore& keyStore_;
    AppServices services_;
    TrustDialog trust_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::unique_ptr<QWidget> welcomeWindow_;
    QAction* statusEntry_ = nullptr;
    QAction* enabledEntry_ = nullptr;
    QAction* compareEntry_ = nullptr;
    QAction* accessibilityEntry_ = nullptr;
    bool trayAvailable_ = true;
    bool keyLoaded_ = false;
    bool working_ = false;
    QString lastFailure_;
    QString updateVersion_;
    TrayStatus::Status status_;
    QAction* pauseEntry_ = nullptr;
    QAction* resumeEntry_ = nullptr;
};
