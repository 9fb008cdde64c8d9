#pragma once

#include <QString>

#include <optional>

// The session's ibus-daemon, asked through the `ibus` tool, which finds it as every IBus client does
// (IBUS_ADDRESS, or the address file the daemon writes for the display). Scrivlo itself loads no
// IBus library.
namespace IbusDaemon {

// The name of the engine IBus has chosen for the session's fields ("" for none); nothing when no
// ibus-daemon runs (or no IBus is installed). Waits for the tool: for advice, not for every poll.
std::optional<QString> globalEngine();

} // namespace IbusDaemon
