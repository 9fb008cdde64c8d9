#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

// Every test runs in private folders: its own log, preferences and XDG homes.
namespace TestEnvironment {

// A fresh, empty folder for the running test.
QString freshFolder(const QString& name);

// Points the shared settings store at a new empty file and returns its path.
QString freshSettings();

// Writes `contents` to `path` (its folders too) with `permissions`; false when it could not.
bool writeFile(const QString& path, const QByteArray& contents,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner);
inline constexpr QFile::Permissions executable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

// The log file of this test process.
QString logPath();
QString readLog();
void clearLog();

// Runs the event loop until `condition` holds; false when it still does not after `timeoutMs`.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

} // namespace TestEnvironment
