#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

// Scrivlo.conf: INI as Qt writes it, read so that a line typed by hand means what it says. Qt's own
// INI reader turns `a, b` into a list and cuts a value at `;`; here a value is the whole rest of
// its line, trimmed of blanks, with a backslash escape for what cannot stand on a line. A value
// wrapped whole in double quotes is the quoted text. What this program (or Qt) writes reads back
// unchanged: the same escapes, quotes around values with `,` `;` `=` `"` or outer blanks,
// `@ByteArray(…)` for data.
namespace ConfFormat {

QSettings::Format format();
// The format's own functions, which QSettings calls.
bool read(QIODevice& device, QSettings::SettingsMap& map);
bool write(QIODevice& device, const QSettings::SettingsMap& map);

// A larger file is not read (and, by Preferences, not written over): a settings file is a few
// kilobytes, and reading one of any size would cost its size several times over in memory.
inline constexpr qint64 largestFile = 1024 * 1024;

QVariant decodeValue(QStringView raw);
QString encodeValue(const QVariant& value);

// A Boolean as people write it: true/false, yes/no, on/off, 1/0, in any case.
std::optional<bool> parseBoolean(const QVariant& value);

} // namespace ConfFormat
