#pragma once

#include <QCommandLineParser>

// The sub-commands of `scrivlo`, each in its own source file. Each gets its command line parsed by
// its description in CommandLine.cpp (unknown options and stray arguments are refused before it
// runs); the result is the process exit status.
namespace Commands {

using Run = int (*)(const QCommandLineParser& parsed);

// The function that runs the command of this name (see the table in Commands.cpp); null for none.
Run runnerOf(const QString& name);
// Parses `args` by the command's description and runs it, in the application object the caller
// made: what `scrivlo NAME ARGS...` does.
int run(const QString& name, const QStringList& args);

int rewrite(const QCommandLineParser& parsed);
int reply(const QCommandLineParser& parsed);
int update(const QCommandLineParser& parsed);
// Removes the menu entry, icon, login start and input source Scrivlo wrote; names the data it keeps.
int uninstall(const QCommandLineParser& parsed);
// Preferences by name: list, get KEY, set KEY [VALUE] (else from standard input), unset KEY.
int config(const QCommandLineParser& parsed);
// What Scrivlo sees of the focused field: role, application, tests, frame and conversation.
int inspect(const QCommandLineParser& parsed);
// Developer command: the suggestion panel with given cards, or screenshots of the card states.
int panelDemo(const QCommandLineParser& parsed);

} // namespace Commands
