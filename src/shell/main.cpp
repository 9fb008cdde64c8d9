#include "core/AppSettings.h"
#include "core/CoreDumps.h"
#include "core/FileLog.h"
#include "core/Libexec.h"
#include "core/PrivateFiles.h"
#include "platform/x11/X11Display.h"
#include "shell/CommandLine.h"
#include "shell/Commands.h"
#include "shell/StatusBarProgram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

namespace {

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

int runCommand(const CommandLine::Command& command, const QStringList& args, char* program)
{
    const Commands::Run run = Commands::runnerOf(command.name);
    if (!run) {
        print(stderr,
              QStringLiteral("scrivlo: %1 is described but has nothing to run it\n").arg(command.name));
        return 70;
    }
    // Parsed before the application object exists: help and usage errors need no display.
    QCommandLineParser parsed;
    if (const std::optional<int> status = CommandLine::parse(command, args, parsed))
        return *status;
    // Qt reads none of the user's arguments: each was the command's own.
    int argc = 1;
    char* argv[] = {program, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (command.needsGui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return run(parsed);
}

// Older versions left their settings (which may hold the service key), log and statistics
// readable by others; new files are private from the start. How many files it changed.
int makeOwnFilesPrivate()
{
    const QString folders[] = {
        QFileInfo(AppSettings::defaultFile()).path(),
        QFileInfo(FileLog::path()).path(),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Scrivlo"),
    };
    int changed = 0;
    for (const QString& folder : folders)
        changed += PrivateFiles::tighten(folder);
    return changed;
}

} // namespace

int main(int argc, char** argv)
{
    refuseCoreDumps();
    Libexec::holdRunningBuild(); // an update keeps this build's helpers until the process ends
    X11Display::preferXWaylandOnWayland();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // The top level: --help, --version, or a command, whose own arguments follow it.
    QCommandLineParser top;
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("show the version"));
    top.addOptions({help, version});
    if (!top.parse(arguments)) {
        print(stderr, QStringLiteral("scrivlo: %1\nSee \"scrivlo --help\".\n").arg(top.errorText()));
        return 2;
    }
    const QStringList rest = top.positionalArguments();
    if (top.isSet(version)) {
        std::printf("Scrivlo %s\n", SCRIVLO_VERSION);
        return 0;
    }
    if (rest.isEmpty() && top.isSet(help)) {
        print(stdout, CommandLine::topLevelHelp());
        return 0;
    }
    const int madePrivate = makeOwnFilesPrivate(); // before any command reads or writes them
    if (rest.isEmpty())
        return runStatusBarProgram(argc, argv, madePrivate);
    noteMadePrivate(madePrivate);
    const CommandLine::Command* command = CommandLine::find(rest.first());
    if (!command) {
        print(stderr,
              QStringLiteral("scrivlo: unknown command '%1' (see scrivlo --help)\n").arg(rest.first()));
        return 2;
    }
    // `scrivlo --help COMMAND` is the command's help.
    return runCommand(*command, top.isSet(help) ? QStringList{QStringLiteral("--help")} : rest.mid(1),
                      argv[0]);
}
