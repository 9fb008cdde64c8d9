#pragma once

#include <QString>

// What the tray icon and the first line of its menu tell at a glance. The states are ordered by
// what the user must do first: an error stops every suggestion, a pause is the user's own choice,
// and an update waits for a good moment.
namespace TrayStatus {

enum class State { ready, paused, working, error, updateReady };

struct Facts {
    bool enabled = true;       // "Suggestions Enabled"
    bool trusted = true;       // the desktop's accessibility is on
    bool keyConfigured = true; // a service key from any source
    bool working = false;      // a request is streaming
    QString lastFailure;       // why the last request failed; empty when it did not
    QString updateVersion;     // a newer version the feed offers; empty when none
};

struct Status {
    State state = State::ready;
    QString line; // the menu's status line
    bool operator==(const Status&) const = default;
};

Status of(const Facts& facts);

// The icon's name in the desktop's icon theme (what a StatusNotifierItem host looks up first).
QString iconName(State state);
// The badge drawn on the icon for a state; the plain icon has none.
QString badgeName(State state);

} // namespace TrayStatus
