#pragma once

#include <QString>

// The user's own menu entry, icon and autostart entry for a program that runs from a bundle
// (<X>/Scrivlo.app/bin/scrivlo). Refreshed at every start, they start that bundle, which updates
// replace in place, rather than a packaged /usr/bin/scrivlo that would offer the same update again.
namespace DesktopEntries {

// The bundle folder `program` runs from; empty for any other program, and for one under /usr,
// which the package manager installed and whose entries it owns.
QString bundleOf(const QString& program);

// $XDG_DATA_HOME/applications/scrivlo.desktop, which takes the place of a packaged entry.
QString menuEntryPath();
// $XDG_DATA_HOME/icons/hicolor/scalable/apps/scrivlo.svg
QString iconPath();
// $XDG_DATA_HOME/ibus/component/scrivlo.xml: the input source of a bundle that ships the engine,
// which ibus-daemon reads when IBUS_COMPONENT_PATH names that folder.
QString componentPath();

// Points the menu entry, the icon and the input source at `program` and, when start at login is
// on, the autostart entry too. Writes nothing and returns false for a program that does not run
// from a bundle; false too when a file could not be written.
bool refresh(const QString& program);

} // namespace DesktopEntries
