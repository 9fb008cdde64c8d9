#include "update/UpdateUnpacker.h"

#include "core/FileLog.h"
#include "core/HelperWire.h"
#include "core/Libexec.h"
#include "core/UserError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace {

// Far beyond what unpacking the largest allowed archive takes on a slow, busy machine.
constexpr int helperMinutes = 10;

QString helperOverride;

[[noreturn]] void fail(const QString& description)
{
    throw UserError(description);
}

// The helper to run: empty when there is none. Throws when another user could have changed it.
QString helper()
{
    QString refused;
    const QString program =
        helperOverride.isEmpty() ? Libexec::path(QStringLiteral("scrivlo-unpack"), &refused) : helperOverride;
    if (refused.isEmpty() && QFileInfo(program).isExecutable())
        refused = Libexec::refusal(program);
    if (!refused.isEmpty())
        fail(refused + QStringLiteral(" \u2014 reinstall Scrivlo"));
    return program;
}

// The last line the helper wrote to its error output: its reason, after any warnings.
QString reasonIn(const QByteArray& errors)
{
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    return QString::fromUtf8(lines.last().trimmed());
}

// The helper's standard output once it exited with status 0; otherwise it failed and this throws.
QByteArray run(const QStringList& arguments)
{
    const QString program = helper();
    if (!QFileInfo(program).isExecutable()) {
        FileLog::log(QStringLiteral("update unpacker: none found from ") +
                     QCoreApplication::applicationDirPath());
        fail(QStringLiteral("the update unpacker scrivlo-unpack is missing \u2014 reinstall Scrivlo"));
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Each path is one argument: no shell reads them.
    process.start(program,
                  QStringList{QString::fromLatin1(HelperWire::argument(UpdateUnpacker::wireVersion))} +
                      arguments);
    if (!process.waitForStarted(-1)) {
        FileLog::log(QStringLiteral("update unpacker: ") + process.errorString());
        fail(QStringLiteral("cannot start the update unpacker ") + program);
    }
    if (!process.waitForFinished(helperMinutes * 60 * 1000) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        fail(QStringLiteral("the update unpacker took longer than %1 minutes").arg(helperMinutes));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("the update unpacker crashed or was killed"));
    QByteArray out = process.readAllStandardOutput();
    if (process.exitCode() == HelperWire::mismatchStatus ||
        !HelperWire::takeGreeting(out, UpdateUnpacker::wireVersion).agreed)
        fail(HelperWire::mismatchError(QStringLiteral("The update unpacker ") + program));
    if (process.exitCode() != 0) {
        const QString reason = reasonIn(process.readAllStandardError());
        fail(reason.isEmpty()
                 ? QStringLiteral("the update unpacker failed with status %1").arg(process.exitCode())
                 : reason);
    }
    return out;
}

} // namespace

namespace UpdateUnpacker {

qint64 declaredSize(const QString& zip)
{
    const QByteArray out = run({QStringLiteral("size"), zip});
    const QByteArray digits = out.endsWith('\n') ? out.chopped(1) : QByteArray();
    bool ok = !digits.isEmpty() && digits.size() < 19 &&
              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 bytes = ok ? digits.toLongLong(&ok) : 0;
    if (!ok)
        fail(QStringLiteral("the update unpacker gave no size"));
    return bytes;
}

void extract(const QString& zip, const QString& folder)
{
    run({QStringLiteral("extract"), zip, folder});
}

void setHelperForTesting(const QString& path)
{
    helperOverride = path;
}

} // namespace UpdateUnpacker
