#include "platform/portal/ToolkitColorScheme.h"

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace ToolkitColorScheme {

namespace {

using Preference = ColorScheme::Preference;

constexpr int gsettingsTimeoutMs = 1000;

QString unquoted(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == u'\'' || value.front() == u'"') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// The value of `key` in `[section]` of an ini-style text, or a null string.
QString iniValue(const QByteArray& text, const QString& section, const QString& key)
{
    bool inSection = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inSection = line == u'[' + section + u']';
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

QByteArray configFile(const QString& relative)
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString gsettings(const QString& key)
{
    QProcess tool;
    tool.start(QStringLiteral("gsettings"),
               {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    if (!tool.waitForFinished(gsettingsTimeoutMs)) {
        tool.kill();
        tool.waitForFinished(gsettingsTimeoutMs);
        return {};
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
               ? QString::fromUtf8(tool.readAllStandardOutput())
               : QString();
}

} // namespace

Preference fromGnomeColorScheme(const QString& value)
{
    const QString scheme = unquoted(value);
    if (scheme == QLatin1String("prefer-dark"))
        return Preference::dark;
    if (scheme == QLatin1String("prefer-light"))
        return Preference::light;
    return Preference::none; // 'default' leaves it to the theme
}

Preference fromGtkThemeName(const QString& name)
{
    const QString theme = unquoted(name).toLower();
    return theme.endsWith(QLatin1String("-dark")) || theme.endsWith(QLatin1String(":dark"))
               ? Preference::dark
               : Preference::none;
}

Preference fromKdeGlobals(const QByteArray& text)
{
    const QString scheme = iniValue(text, QStringLiteral("General"), QStringLiteral("ColorScheme"));
    if (!scheme.isEmpty())
        return scheme.contains(QLatin1String("dark"), Qt::CaseInsensitive) ? Preference::dark
                                                                           : Preference::light;
    const QStringList rgb =
        iniValue(text, QStringLiteral("Colors:Window"), QStringLiteral("BackgroundNormal")).split(u',');
    if (rgb.size() < 3)
        return Preference::none;
    bool ok[3] = {false, false, false};
    const QColor window(rgb[0].trimmed().toInt(&ok[0]), rgb[1].trimmed().toInt(&ok[1]),
                        rgb[2].trimmed().toInt(&ok[2]));
    if (!ok[0] || !ok[1] || !ok[2] || !window.isValid())
        return Preference::none;
    return window.lightnessF() < 0.5 ? Preference::dark : Preference::light;
}

Preference fromGtkSettings(const QByteArray& text)
{
    const QString preferDark =
        iniValue(text, QStringLiteral("Settings"), QStringLiteral("gtk-application-prefer-dark-theme"))
            .toLower();
    if (preferDark == QLatin1String("1") || preferDark == QLatin1String("true"))
        return Preference::dark;
    return fromGtkThemeName(iniValue(text, QStringLiteral("Settings"), QStringLiteral("gtk-theme-name")));
}

Preference read()
{
    if (const Preference gnome = fromGnomeColorScheme(gsettings(QStringLiteral("color-scheme")));
        gnome != Preference::none)
        return gnome;
    if (const Preference kde = fromKdeGlobals(configFile(QStringLiteral("kdeglobals")));
        kde != Preference::none)
        return kde;
    if (const Preference gtk = fromGtkSettings(configFile(QStringLiteral("gtk-3.0/settings.ini")));
        gtk != Preference::none)
        return gtk;
    return fromGtkThemeName(gsettings(QStringLiteral("gtk-theme")));
}

} // namespace ToolkitColorScheme
