#pragma once

#include <QString>

#include <optional>

struct RunningApp {
    qint32 pid = 0;
    QString identifier; // reverse-DNS, e.g. "org.chromium.Chromium"; empty when unknown
    QString name;       // the localized name shown to people
};

// Running applications looked up by process identifier.
class RunningApps {
public:
    virtual ~RunningApps() = default;
    virtual std::optional<RunningApp> application(qint32 pid) = 0;
    // Raises the application's window that holds keyboard focus (or its first one).
    virtual bool activate(qint32 pid) = 0;
    virtual qint32 ownPid() = 0;
};
