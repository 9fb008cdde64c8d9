// `scrivlo update [--yes]`: one update check from a terminal, and with --yes the install, without
// dialogs. A tray program that is not running is not started.
#include "shell/Commands.h"

#include "service/RewriteError.h"
#include "shell/FileLog.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTrust.h"

#include <cstdio>

namespace {

void printLine(FILE* stream, const QString& text) { std::fprintf(stream, "%s\n", text.toUtf8().constData()); }

// The description of the failure, or nothing when it is installed.
std::optional<QString> installFrom(const QString& url)
{
    try {
        UpdateInstaller::install(url, UpdateChecker::installPath(), UpdateTrust::expected());
        return std::nullopt;
    } catch (const RewriteError& error) {
        return error.description();
    } catch (const TransportError& error) {
        return error.description();
    }
}

} // namespace

namespace Commands {

int update(const QStringList& args)
{
    bool install = false;
    for (const QString& arg : args) {
        if (arg != QStringLiteral("--yes")) {
            std::fprintf(stderr, "scrivlo: update takes only --yes\n");
            return 2;
        }
        install = true;
    }

    const QString current = UpdateChecker::currentVersion();
    const CheckOutcome outcome = UpdateChecker::fetchOutcome();
    switch (outcome.kind) {
    case CheckOutcome::Kind::failed:
        printLine(stderr, QStringLiteral("Update check failed: ") + outcome.error);
        return 1;
    case CheckOutcome::Kind::upToDate:
        printLine(stdout, QStringLiteral("Scrivlo ") + current + QStringLiteral(" is the latest version."));
        return 0;
    case CheckOutcome::Kind::updateAvailable:
        break;
    }
    printLine(stdout, QStringLiteral("Scrivlo ") + outcome.version + QStringLiteral(" is available (running ") +
                          current + QStringLiteral(")."));
    if (!outcome.notes.isEmpty())
        printLine(stdout, u'\n' + outcome.notes + u'\n');
    if (!install) {
        printLine(stdout, QStringLiteral("Run \"scrivlo update --yes\" to install it."));
        return 0;
    }
    if (const auto error = installFrom(outcome.url)) {
        FileLog::log(QStringLiteral("update install failed: ") + *error);
        printLine(stderr, QStringLiteral("Update failed: ") + *error);
        return 1;
    }
    FileLog::log(QStringLiteral("update installed from the command line: ") + outcome.version);
    printLine(stdout, QStringLiteral("Installed Scrivlo ") + outcome.version + QStringLiteral(" at ") +
                          UpdateChecker::installPath() + u'.');
    return 0;
}

} // namespace Commands
