#include "shell/DesktopEntries.h"

#include "platform/glib/DesktopFile.h"
#include "settings/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString bundleTail = QStringLiteral("/Scrivlo.app/bin/scrivlo");

QString dataHome()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return QDir::homePath() + QStringLiteral("/.local/share");
    return data;
}

QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/scrivlo/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Leaves a file that already holds `contents` alone, so that a start changes no time stamps.
bool writeIfChanged(const QString& path, const QByteArray& contents)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == contents)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

// The packaged entry with its Exec line for `program`; TryExec hides it once the bundle is gone.
// A menu entry already there keeps the keys, comments and translations others gave it.
QByteArray menuEntryFor(const QString& program)
{
    DesktopFile packaged;
    if (!packaged.loadData(resource(QStringLiteral("scrivlo.desktop"))) || !packaged.has("Exec"))
        return {};
    DesktopFile entry;
    if (!entry.load(DesktopEntries::menuEntryPath()))
        entry.loadData(resource(QStringLiteral("scrivlo.desktop")));
    entry.addMissingFrom(packaged);
    entry.setRaw("TryExec", Autostart::desktopEntryString(program));
    entry.setRaw("Exec", Autostart::execValue(program));
    return entry.contents();
}

// One word for g_shell_parse_argv, which is how ibus-daemon splits <exec>: inside single quotes
// nothing is special but the quote itself, which closes, goes in escaped and reopens.
QString shellWord(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Element text that an XML parser gives back unchanged: markup characters as entities, and a
// carriage return as a reference, since parsers turn a literal one into a line feed.
QString xmlText(const QString& text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\r', QStringLiteral("&#13;"));
    return escaped;
}

// The bundle's input source component (its template, with the engine's path still to fill in),
// when the bundle ships the input method engine.
QByteArray componentFor(const QString& bundle)
{
    QFile file(bundle + QStringLiteral("/share/scrivlo/ibus-component.xml.in"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString component = QString::fromUtf8(file.readAll());
    const QString engine = bundle + QStringLiteral("/libexec/scrivlo-ibus-engine");
    component.replace(QStringLiteral("@SCRIVLO_IBUS_ENGINE@"), xmlText(shellWord(engine)));
    return component.toUtf8();
}

} // namespace

namespace DesktopEntries {

QString bundleOf(const QString& program)
{
    if (!program.endsWith(bundleTail) || !QDir::isAbsolutePath(program) ||
        program.startsWith(QStringLiteral("/usr/")))
        return {};
    return program.chopped(QStringLiteral("/bin/scrivlo").size());
}

QString menuEntryPath()
{
    return dataHome() + QStringLiteral("/applications/scrivlo.desktop");
}

QString iconPath()
{
    return dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/scrivlo.svg");
}

QString componentPath()
{
    return dataHome() + QStringLiteral("/ibus/component/scrivlo.xml");
}

bool refresh(const QString& program)
{
    if (bundleOf(program).isEmpty())
        return false;
    const QByteArray entry = menuEntryFor(program);
    const QByteArray icon = resource(QStringLiteral("scrivlo.svg"));
    bool written = !entry.isEmpty() && !icon.isEmpty();
    written = written && writeIfChanged(menuEntryPath(), entry);
    written = written && writeIfChanged(iconPath(), icon);
    if (const QByteArray component = componentFor(bundleOf(program)); !component.isEmpty())
        written = written && writeIfChanged(componentPath(), component);
    if (Autostart::isEnabled())
        written = Autostart::setEnabled(true, program) && written;
    return written;
}

} // namespace DesktopEntries
