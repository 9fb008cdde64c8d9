#pragma once

#include <QString>
#include <QTime>

// The diagnostic log: one time-stamped line per event, appended to
// $XDG_STATE_HOME/Scrivlo/Scrivlo.log (0600, in a 0700 folder). At 10 MB the file moves to
// Scrivlo.log.1, replacing the one before, and a new file starts. Callers never learn of a
// failure; the line is lost.
namespace FileLog {

void log(const QString& message);

// What a line written at `time` (local) starts with: "HH:mm:ss.SSS" and a blank.
QString stamp(const QTime& time);

// The file lines go to, resolved on first use.
QString path();

// Tests send the log elsewhere.
void setPathForTesting(const QString& file);

} // namespace FileLog
