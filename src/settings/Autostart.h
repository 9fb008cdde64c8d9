#pragma once

#include <QString>

// "Start at login": an XDG autostart entry in $XDG_CONFIG_HOME/autostart.
namespace Autostart {

QString entryPath();
// An entry that exists and is not hidden (the way desktops switch one off).
bool isEnabled();
// Writes an entry that starts `program`, or removes ours. False when the file could not be
// written or removed.
bool setEnabled(bool enabled, const QString& program);

// The Exec value, as written in the file, of an entry that starts `program`.
QString execValue(const QString& program);

// `path` as one argument of a desktop entry's Exec key, as the Exec rules quote it.
QString execArgument(const QString& path);
// A string value as a desktop entry file holds it: the key file's escapes (\\ \n \t \r, \s for a
// leading blank) on top of whatever the value's own rules did, so `\$` in Exec is written `\\$`.
QString desktopEntryString(const QString& value);

} // namespace Autostart
