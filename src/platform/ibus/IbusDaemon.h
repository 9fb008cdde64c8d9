#pragma once

#include <QString>

#include <optional>

// Where the session's input sources stand, asked of the desktop's own tools (Scrivlo loads no IBus
// library): the `ibus` tool finds the daemon as every IBus client does (IBUS_ADDRESS, or the address
// file the daemon writes for the display); GNOME keeps the input sources in gsettings. Each waits
// for the tool: for advice, not for every poll.
namespace IbusDaemon {

// Whether an ibus-daemon runs for this session (false too when IBus is not installed).
bool isRunning();

// The input source GNOME has chosen, as "TYPE:ID" ("ibus:scrivlo", "xkb:de"); nothing when GNOME's
// settings cannot be read. GNOME 43 puts the chosen one first in `mru-sources` (with a single source,
// that one).
std::optional<QString> chosenGnomeSource();

} // namespace IbusDaemon
