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

// `path` as one argument of a desktop entry's Exec key.
QString execArgument(const QString& path);

} // namespace Autostart
