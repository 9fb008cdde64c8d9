#include "core/CoreDumps.h"
#include "core/Libexec.h"
#include "platform/x11/X11Display.h"
#include "shell/Commands.h"
#include "shell/StatusBarProgram.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const QStringList& args);
    bool needsGui;       // commands that touch the desktop need a GUI application object
    bool hidden = false; // developer commands, left out of --help
};

const Command commands[] = {
    {"rewrite", "rewrite [--tone TONE] [--model ID] [TEXT]   rewrite TEXT (or standard input) once",
     Commands::rewrite, false},
    {"reply",
     "reply [FILE]                                draft a reply to the conversation in FILE (or standard "
     "input)",
     Commands::reply, false},
    {"config", "config list | get KEY | set KEY [VALUE] | unset KEY   read and change the preferences",
     Commands::config, false},
    {"update",
     "update [--yes]                              check for an update; with --yes install it without asking",
     Commands::update, false},
    {"uninstall",
     "uninstall                                   remove the menu entry, icon, login start and input source",
     Commands::uninstall, false},
    {"inspect", "inspect [--wait SECONDS] [--json]           show what Scrivlo sees of the focused field",
     Commands::inspect, true},
    {"panel-demo", "panel-demo [--above X,Y,W,H] [--card STATE[:TEXT]]... [--screenshots DIR]",
     Commands::panelDemo, true, true},
};

void printHelp()
{
    std::printf("Usage: scrivlo [COMMAND] [OPTIONS]\n\n"
                "Without a command Scrivlo starts in the system tray.\n\nCommands:\n");
    for (const Command& command : commands)
        if (!command.hidden)
            std::printf("  %s\n", command.usage);
    std::printf("\nOptions:\n  --help       show this help\n  --version    show the version\n");
}

} // namespace

int main(int argc, char** argv)
{
    refuseCoreDumps();
    Libexec::holdRunningBuild(); // an update keeps this build's helpers until the process ends
    X11Display::preferXWaylandOnWayland();
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QStringLiteral("--version")) {
        std::printf("Scrivlo %s\n", SCRIVLO_VERSION);
        return 0;
    }
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) {
        printHelp();
        return 0;
    }
    for (const Command& command : commands) {
        if (first != QString::fromLatin1(command.name))
            continue;
        std::unique_ptr<QCoreApplication> app;
        if (command.needsGui)
            app = std::make_unique<QApplication>(argc, argv);
        else
            app = std::make_unique<QCoreApplication>(argc, argv);
        QStringList args = QCoreApplication::arguments().mid(2);
        return command.run(args);
    }
    if (!first.isEmpty()) {
        std::fprintf(stderr, "scrivlo: unknown command '%s' (see scrivlo --help)\n", argv[1]);
        return 2;
    }
    return runStatusBarProgram(argc, argv);
}
