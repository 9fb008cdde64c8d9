#pragma once

#include <QStringList>

// A stand-in for the floating panel in the monitor's unit tests: the controller's own interface,
// recorded instead of drawn. Calls read "show Suggested rewrite|…", "update 0 Hi", "finish 0 Hi 1.3s",
// "fail 1 Couldn't reach …", "hide" (only hides of a visible panel), "position". Card calls are
// recorded even when the panel is hidden.
namespace RecordingPanel {

QStringList& calls();
// Calls that start with `prefix`.
QStringList callsStartingWith(const QString& prefix);

} // namespace RecordingPanel
