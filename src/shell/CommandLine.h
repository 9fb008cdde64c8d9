#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What `scrivlo` accepts, written once: the commands with their options and arguments. The
// program parses and prints its help from these, and the build writes the manual page and the
// bash completion from them, so the three never disagree. A new command is one more entry in
// `commands()` (CommandLine.cpp) and its function in the table of Commands.cpp.
namespace CommandLine {

// What a shell offers when completing a value.
enum class Completion { none, file, folder, tone, configAction, preferenceKey };

struct Option {
    QString name;      // the long name, without dashes
    QString valueName; // empty: a switch
    QString description;
    Completion completion = Completion::none;
    bool repeatable = false;
};

struct Argument {
    QString name;   // as the synopsis and the description show it: TEXT, FILE
    QString syntax; // in the synopsis: "[TEXT...]"
    QString description;
    Completion completion = Completion::none;
};

struct Command {
    QString name;
    QString summary;     // one line, in `scrivlo --help`
    QString description; // the paragraphs of `scrivlo NAME --help` and the manual, split by blank lines
    QList<Option> options{};
    QList<Argument> arguments{};
    int maxArguments = 0;      // more are refused; -1: any number
    QString argumentsSyntax{}; // replaces the arguments' own syntax in the synopsis when set
    // false: the first argument ends the options, and what follows is taken as it is (a value
    // that begins with a dash).
    bool optionsAfterArguments = true;
    bool needsGui = false; // it touches the desktop: a GUI application object
    bool hidden = false;   // a developer command: left out of `scrivlo --help` and the manual
};

const QList<Command>& commands();
const Command* find(const QString& name);

// "scrivlo NAME [--opt VALUE]... ARGS"
QString synopsis(const Command& command);
QString helpText(const Command& command);
QString topLevelHelp();

// Parses what follows the command's name into `parser`. Returns the exit status when the command
// must not run: 0 after printing its help, 2 after saying what was wrong (an unknown option, a
// missing value, a stray argument).
std::optional<int> parse(const Command& command, const QStringList& args, QCommandLineParser& parser);

// The manual page (roff) and the bash completion script.
QString manualPage(const QString& version);
QString bashCompletion();

} // namespace CommandLine
