#include "settings/Autostart.h"

#include "platform/glib/DesktopFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace Autostart {

QString entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/scrivlo.desktop");
}

bool isEnabled()
{
    // Read as the desktop reads it, so that an entry it (or the user) switched off stays off.
    DesktopFile entry;
    return entry.load(entryPath()) && !entry.boolean("Hidden", false) &&
           entry.boolean("X-GNOME-Autostart-enabled", true);
}

QString execArgument(const QString& path)
{
    // Inside double quotes the Exec key escapes " ` $ and \ with a backslash; % is always doubled.
    // This is the Exec text before the key file's own string escapes (desktopEntryString).
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped;
    bool needsQuotes = false;
    for (QChar c : path) {
        if (reserved.contains(c))
            needsQuotes = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
        if (c == u'%')
            escaped += u'%';
    }
    if (needsQuotes)
        return u'"' + escaped + u'"';
    return escaped;
}

QString execValue(const QString& program)
{
    // GLib checks that the program exists before it expands %% back to %, so it refuses an entry
    // whose program path holds a %: env, found on any PATH, starts such a path instead.
    const QString exec =
        (program.contains(u'%') ? QStringLiteral("env ") : QString()) + execArgument(program);
    return desktopEntryString(exec);
}

QString desktopEntryString(const QString& value)
{
    QString escaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        case ' ':
            // Only leading blanks would be lost; \s keeps them.
            escaped += i == 0 ? QStringLiteral("\\s") : QStringLiteral(" ");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool setEnabled(bool enabled, const QString& program)
{
    const QString path = entryPath();
    if (!enabled)
        return !QFile::exists(path) || QFile::remove(path);

    // An entry that is there keeps its comments and the keys others wrote; ours are set.
    DesktopFile entry;
    entry.load(path);
    DesktopFile ours;
    ours.loadData("[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Scrivlo\n"
                  "Comment=Writing assistant for customer chats\n"
                  "Icon=scrivlo\n"
                  "Exec=scrivlo\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    entry.addMissingFrom(ours);
    entry.setRaw("Exec", execValue(program));
    entry.remove("Hidden"); // switched on here: on for every desktop
    entry.setRaw("X-GNOME-Autostart-enabled", QStringLiteral("true"));
    const QByteArray contents = entry.contents();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == contents)
        return true; // a start changes no time stamps
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

} // namespace Autostart
