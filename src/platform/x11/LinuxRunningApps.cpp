#include "platform/x11/LinuxRunningApps.h"

#include "platform/x11/X11WindowActivation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QByteArray readProcFile(qint32 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Field 22 of /proc/PID/stat, after the parenthesised command name (which may hold spaces).
QByteArray startTime(qint32 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

QString executableName(qint32 pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    return QString::fromUtf8(readProcFile(pid, "comm")).trimmed();
}

bool isIdentifierCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// systemd names a sandbox's scope "app-flatpak-ID-NUMBER.scope", and the ID may hold dashes itself:
// the ID ends at the last dash that a number and ".scope" follow.
QString flatpakScopeIdentifier(const QByteArray& cgroup)
{
    static const QByteArray prefix = "app-flatpak-";
    for (qsizetype start = cgroup.indexOf(prefix); start >= 0; start = cgroup.indexOf(prefix, start + 1)) {
        const qsizetype idStart = start + prefix.size();
        qsizetype runEnd = idStart;
        while (runEnd < cgroup.size() && isIdentifierCharacter(cgroup[runEnd]))
            ++runEnd;
        for (qsizetype dash = runEnd - 1; dash > idStart; --dash) {
            if (cgroup[dash] != '-')
                continue;
            qsizetype number = dash + 1;
            while (number < cgroup.size() && cgroup[number] >= '0' && cgroup[number] <= '9')
                ++number;
            if (number > dash + 1 && cgroup.mid(number).startsWith(".scope"))
                return QString::fromUtf8(cgroup.mid(idStart, dash - idStart));
        }
    }
    return QString();
}

} // namespace

LinuxRunningApps::LinuxRunningApps(Accessibility* accessibility, DisplaySession* session)
    : accessibility_(accessibility), session_(session), activation_(std::make_unique<X11WindowActivation>())
{
}

LinuxRunningApps::~LinuxRunningApps() = default;

QString LinuxRunningApps::wellKnownIdentifier(const QString& executable)
{
    static const QHash<QString, QString> ids = {
        {QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("chromium-browser"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("google-chrome-stable"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("firefox"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("firefox-bin"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("brave"), QStringLiteral("com.brave.Browser")},
        {QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser")},
        {QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.Edge")},
        {QStringLiteral("msedge"), QStringLiteral("com.microsoft.Edge")},
        {QStringLiteral("vivaldi"), QStringLiteral("com.vivaldi.Vivaldi")},
        {QStringLiteral("vivaldi-bin"), QStringLiteral("com.vivaldi.Vivaldi")},
        {QStringLiteral("opera"), QStringLiteral("com.opera.Opera")},
    };
    return ids.value(executable);
}

QString LinuxRunningApps::flatpakIdentifier(const QByteArray& flatpakInfo, const QByteArray& cgroup)
{
    bool inApplication = false;
    for (const QByteArray& rawLine : flatpakInfo.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('['))
            inApplication = line == "[Application]";
        else if (inApplication && line.startsWith("name="))
            return QString::fromUtf8(line.mid(5));
    }
    return flatpakScopeIdentifier(cgroup);
}

QString LinuxRunningApps::desktopFileIdentifier(const QString& executable)
{
    if (!desktopIdsLoaded_) {
        desktopIdsLoaded_ = true;
        const QStringList folders =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("applications"),
                                      QStandardPaths::LocateDirectory);
        for (const QString& folder : folders) {
            const QFileInfoList files =
                QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
            for (const QFileInfo& file : files) {
                QSettings entry(file.filePath(), QSettings::IniFormat);
                const QString exec = entry.value(QStringLiteral("Desktop Entry/Exec")).toString();
                const QString program = QFileInfo(exec.section(QLatin1Char(' '), 0, 0)).fileName();
                if (!program.isEmpty() && !desktopIds_.contains(program))
                    desktopIds_.insert(program, file.completeBaseName());
            }
        }
    }
    return desktopIds_.value(executable);
}

QString LinuxRunningApps::identifierOf(qint32 pid)
{
    const QString flatpak =
        flatpakIdentifier(readProcFile(pid, "root/.flatpak-info"), readProcFile(pid, "cgroup"));
    if (!flatpak.isEmpty())
        return flatpak;
    const QString executable = executableName(pid);
    const QString known = wellKnownIdentifier(executable);
    if (!known.isEmpty())
        return known;
    return desktopFileIdentifier(executable);
}

std::optional<RunningApp> LinuxRunningApps::application(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray started = startTime(pid);
    if (started.isEmpty()) {
        known_.remove(pid);
        return std::nullopt;
    }
    if (const auto known = known_.constFind(pid); known != known_.constEnd() && known->startTime == started)
        return known->app;

    RunningApp app;
    app.pid = pid;
    app.identifier = identifierOf(pid);
    if (accessibility_) {
        if (const std::optional<AXElement> element = accessibility_->applicationElement(pid)) {
            if (const std::optional<AXValue> name =
                    accessibility_->copyAttribute(*element, QStringLiteral("AXTitle")))
                app.name = std::get_if<QString>(&*name) ? std::get<QString>(*name) : QString();
        }
    }
    if (app.name.isEmpty())
        app.name = QString::fromUtf8(readProcFile(pid, "comm")).trimmed();
    // A focused field's process shows its window already: the class is read once, with the rest.
    app.windowClass = activation_->windowClass(pid);
    known_.insert(pid, Known{started, app});
    return app;
}

bool LinuxRunningApps::activate(qint32 pid, const QString& windowTitle)
{
    return activation_->activate(pid, windowTitle);
}

bool LinuxRunningApps::isActive(qint32 pid, const QString& windowTitle)
{
    return activation_->isActive(pid, windowTitle);
}

std::optional<FocusedWindow> LinuxRunningApps::focusedWindow()
{
    const std::optional<FocusedWindow> x11 = activation_->focusedWindow();
    if (!session_ || !accessibility_ || !DisplaySession::isWayland(session_->kind()) || (x11 && x11->id != 0))
        return x11;
    // The monitor confirms the focus on the same poll: the reported one names the process.
    const std::optional<AXElement> focused = accessibility_->reportedFocus();
    const qint32 pid = focused ? accessibility_->pid(*focused) : 0;
    if (pid <= 0 || session_->backendOf(pid) != DisplaySession::Backend::wayland)
        return x11;
    // The accessible focus stays with the browser while the user types in a window that has no
    // accessibility tree (a terminal): only a browser window that is active has the keyboard.
    const std::optional<AXElement> app = accessibility_->applicationElement(pid);
    if (!app || !accessibility_->copyAttribute(*app, QStringLiteral("AXFocusedWindow")))
        return FocusedWindow{};                         // a window Scrivlo cannot name has the keyboard
    constexpr quint64 waylandWindow = quint64(1) << 32; // apart from every X window id
    return FocusedWindow{waylandWindow | quint64(pid), pid};
}

qint32 LinuxRunningApps::ownPid()
{
    return qint32(::getpid());
}
