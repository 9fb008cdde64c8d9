#pragma once

#include <QString>

#include <functional>

// Every test runs in private folders: its own log, preferences and XDG homes.
namespace TestEnvironment {

// A fresh, empty folder for the running test.
QString freshFolder(const QString& name);

// Points the shared settings store at a new empty file and returns its path.
QString freshSettings();

// The log file of this test process.
QString logPath();
QString readLog();
void clearLog();

// Runs the event loop until `condition` holds; false when it still does not after `timeoutMs`.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

} // namespace TestEnvironment
