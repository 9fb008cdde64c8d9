// `scrivlo update [--yes]`: one update check from a terminal, and with --yes the install, without
// dialogs. A tray program that is not running is not started.
#include "shell/Commands.h"

#include "core/FileLog.h"
#include "core/UserError.h"
#include "shell/SingleInstance.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDecision.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTrust.h"

#include <cstdio>

namespace {

void printLine(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

// The description of the failure, or nothing when it is installed.
std::optional<QString> installFrom(const QString& url, const QString& version)
{
    try {
        UpdateInstaller::install(url, version, UpdateChecker::installPath(), UpdateTrust::expected());
        return std::nullopt;
    } catch (const UserError& error) {
        return error.description();
    }
}

} // namespace

namespace Commands {

int update(const QCommandLineParser& parsed)
{
    const bool install = parsed.isSet(QStringLiteral("yes"));

    const QString current = UpdateChecker::currentVersion();
    UpdateInstaller::recover(UpdateChecker::installPath());
    const CheckOutcome outcome = UpdateChecker::fetchOutcome();
    switch (outcome.kind) {
    case CheckOutcome::Kind::failed:
        printLine(stderr, QStringLiteral("Update check failed: ") + UpdateDecision::printable(outcome.error));
        return 1;
    case CheckOutcome::Kind::upToDate:
        printLine(stdout, QStringLiteral("Scrivlo ") + current + QStringLiteral(" is the latest version."));
        return 0;
    case CheckOutcome::Kind::updateAvailable:
        break;
    }
    const QString version = UpdateDecision::printable(outcome.version);
    const QString notes = UpdateDecision::printable(outcome.notes, true);
    printLine(stdout, QStringLiteral("Scrivlo ") + version + QStringLiteral(" is available (running ") +
                          current + QStringLiteral(")."));
    if (!notes.isEmpty())
        printLine(stdout, u'\n' + notes + u'\n');
    if (UpdateChecker::isPackaged() || UpdateChecker::isBuiltFromSource()) {
        // The package manager or the build owns this copy; a bundle elsewhere would not be the one
        // that starts.
        printLine(install ? stderr : stdout,
                  QLatin1String(UpdateChecker::isPackaged() ? UpdateDecision::packageManagerAdvice
                                                            : UpdateChecker::builtFromSourceAdvice));
        return install ? 1 : 0;
    }
    if (!install) {
        printLine(stdout, QStringLiteral("Run \"scrivlo update --yes\" to install it."));
        return 0;
    }
    if (auto error = installFrom(outcome.url, outcome.version)) {
        *error = UpdateDecision::printable(*error);
        FileLog::log(QStringLiteral("update install failed: ") + *error);
        printLine(stderr, QStringLiteral("Update failed: ") + *error);
        return 1;
    }
    FileLog::log(QStringLiteral("update installed from the command line: ") + version);
    printLine(stdout, QStringLiteral("Installed Scrivlo ") + version + QStringLiteral(" at ") +
                          UpdateChecker::installPath() + u'.');
    // A tray program that runs now would go on as the old version: it starts the new one instead.
    if (SingleInstance().askRunningToRelaunch())
        printLine(stdout, QStringLiteral("The running Scrivlo restarts as ") + version + u'.');
    return 0;
}

} // namespace Commands
