#pragma once

#include <QSize>
#include <QString>

// What the windows remember between starts that is no preference of the user's: the settings
// window's size and whether the welcome was shown. Kept beside the log, in
// $XDG_STATE_HOME/Scrivlo/windows.conf, so `scrivlo config` and the settings file stay free of it.
namespace WindowState {

QString path();

// An invalid size when none was kept.
QSize settingsSize();
void setSettingsSize(const QSize& size);

bool welcomeShown();
void setWelcomeShown();

} // namespace WindowState
