#pragma once

#include "platform/ColorScheme.h"

#include <QByteArray>
#include <QString>

// The toolkits' own settings, for desktops without the settings portal: GNOME's color-scheme and
// GTK theme, KDE's kdeglobals, GTK's settings.ini. Each reading says none when it does not know.
namespace ToolkitColorScheme {

// A value as `gsettings get org.gnome.desktop.interface color-scheme` prints it ('prefer-dark').
ColorScheme::Preference fromGnomeColorScheme(const QString& value);
// A GTK theme name: "Adwaita-dark", 'Yaru-dark' and "Adwaita:dark" are dark; others are not known.
ColorScheme::Preference fromGtkThemeName(const QString& name);
// The text of kdeglobals: the [General] ColorScheme name, else the lightness of [Colors:Window]
// BackgroundNormal.
ColorScheme::Preference fromKdeGlobals(const QByteArray& text);
// The text of gtk-3.0/settings.ini: gtk-application-prefer-dark-theme, else gtk-theme-name.
ColorScheme::Preference fromGtkSettings(const QByteArray& text);

// All of them in turn, from this user's configuration; none when none of them knows.
ColorScheme::Preference read();

} // namespace ToolkitColorScheme
