#pragma once

#include <QDateTime>
#include <QString>

// The diagnostic log: one line per event, the local date and time ("2025-03-07 09:05:03.007"), a
// blank and the message, appended to $XDG_STATE_HOME/Scrivlo/Scrivlo.log (0600, in a 0700
// folder). At 10 MB the file moves to Scrivlo.log.1, replacing the one before, and a new file
// starts. Callers never learn of a failure; the line is lost.
namespace FileLog {

void log(const QString& message);
// A name from outside (a model identifier from the settings) as one line of the log: control
// characters, line breaks among them, become blanks, so it can neither split a line nor forge one.
QString oneLine(QString text);

// The time stamp a line starts with: 23 characters, local time.
QString stamp(const QDateTime& moment);

// The file lines go to, resolved on first use.
QString path();

// Tests send the log elsewhere.
void setPathForTesting(const QString& file);

} // namespace FileLog
