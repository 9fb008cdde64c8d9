#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct RunningApp {
    qint32 pid = 0;
    QString identifier; // reverse-DNS, e.g. "org.chromium.Chromium"; empty when unknown
    QString name;       // the localized name shown to people
    // The window class of its windows (X11 WM_CLASS: instance and class names, e.g. "zapzap" and
    // "ZapZap"); empty when it has no window Scrivlo can see.
    QStringList windowClass;
};

// The top-level window that holds keyboard focus.
struct FocusedWindow {
    quint64 id = 0; // tells windows apart; 0 when no window has focus
    qint32 pid = 0; // the process that owns it, 0 when unknown
};

// Running applications looked up by process identifier.
class RunningApps {
public:
    virtual ~RunningApps() = default;
    virtual std::optional<RunningApp> application(qint32 pid) = 0;
    // Raises the process's window titled `windowTitle` (its topmost one when the title is empty)
    // and gives it keyboard focus; false when there is no such window or it could not be asked.
    virtual bool activate(qint32 pid, const QString& windowTitle) = 0;
    // Whether the window holding keyboard focus belongs to `pid` and, when `windowTitle` is not
    // empty, carries that title.
    virtual bool isActive(qint32 pid, const QString& windowTitle) = 0;
    // The window that has keyboard focus now; nullopt when the desktop cannot tell.
    virtual std::optional<FocusedWindow> focusedWindow() = 0;
    virtual qint32 ownPid() = 0;
};
