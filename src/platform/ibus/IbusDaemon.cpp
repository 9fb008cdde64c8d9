#include "platform/ibus/IbusDaemon.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace IbusDaemon {

namespace {

constexpr int toolTimeoutMs = 3000;

// The tool's standard output, when it ran and succeeded.
std::optional<QString> run(const QString& program, const QStringList& args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(toolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished(toolTimeoutMs);
        return std::nullopt;
    }
    if (tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The ('TYPE', 'ID') pairs of a gsettings a(ss) value, as "TYPE:ID".
QStringList sourcesIn(const QString& value)
{
    static const QRegularExpression pair(QStringLiteral("\\(\\s*'([^']*)'\\s*,\\s*'([^']*)'\\s*\\)"));
    QStringList sources;
    for (auto it = pair.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sources.append(match.captured(1) + u':' + match.captured(2));
    }
    return sources;
}

std::optional<QStringList> inputSources(const QString& key)
{
    const std::optional<QString> value =
        run(QStringLiteral("gsettings"),
            {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.input-sources"), key});
    if (!value)
        return std::nullopt;
    return sourcesIn(*value);
}

} // namespace

bool isRunning()
{
    // The tool prints "(null)" when no daemon's address is found, or the daemon it names is gone.
    const std::optional<QString> address = run(QStringLiteral("ibus"), {QStringLiteral("address")});
    return address && !address->isEmpty() && *address != QStringLiteral("(null)");
}

std::optional<QString> chosenGnomeSource()
{
    const std::optional<QStringList> sources = inputSources(QStringLiteral("sources"));
    if (!sources)
        return std::nullopt;
    if (sources->isEmpty())
        return QString();
    if (sources->size() > 1) {
        for (const QString& recent : inputSources(QStringLiteral("mru-sources")).value_or(QStringList())) {
            if (sources->contains(recent))
                return recent;
        }
    }
    return sources->first();
}

} // namespace IbusDaemon
