#include "platform/ibus/IbusDaemon.h"

#include <QProcess>

namespace IbusDaemon {

namespace {

constexpr int toolTimeoutMs = 3000;

struct Answer {
    bool ran = false;
    int status = 0;
    QString out;
};

Answer ibus(const QString& command)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("ibus"), {command});
    if (!tool.waitForFinished(toolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished(toolTimeoutMs);
        return {};
    }
    return {true, tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()).trimmed()};
}

} // namespace

std::optional<QString> globalEngine()
{
    // The tool prints "(null)" when no daemon's address is found, or the daemon it names is gone.
    const Answer address = ibus(QStringLiteral("address"));
    if (!address.ran || address.status != 0 || address.out.isEmpty() ||
        address.out == QStringLiteral("(null)"))
        return std::nullopt;
    // It fails with "No engine is set." when the daemon has none.
    const Answer engine = ibus(QStringLiteral("engine"));
    if (!engine.ran)
        return std::nullopt;
    return engine.status == 0 ? engine.out : QString();
}

} // namespace IbusDaemon
