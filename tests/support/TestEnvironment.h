#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

// Every test runs in private folders: its own log, preferences, home and XDG folders, all under
// $SCRIVLO_TEST_TMP/<pid> (made absolute) or a folder of the system's temporary folder.
namespace TestEnvironment {

// Makes the process's folders and points HOME, XDG_* and the log at them; false, with the reason
// on standard error, when a folder could not be made or a path would escape into the real home.
bool setUp();

// A fresh, empty folder for the running test.
QString freshFolder(const QString& name);

// A fresh, empty folder (mode 0700) with a short path, for Unix sockets: a socket path has at most
// 107 bytes, which a folder under a long checkout path would exceed. Fails the test, saying so,
// when even this folder leaves too little room.
QString freshSocketFolder(const QString& name);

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
