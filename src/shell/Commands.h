#pragma once

#include <QStringList>

// The sub-commands of `scrivlo`, each in its own source file. `args` holds what follows the
// command's name; the result is the process exit status.
namespace Commands {

int rewrite(const QStringList& args);
int reply(const QStringList& args);
int update(const QStringList& args);
// Removes the menu entry, icon, login start and input source Scrivlo wrote; names the data it keeps.
int uninstall(const QStringList& args);
// Preferences by name: list, get KEY, set KEY [VALUE] (else from standard input), unset KEY.
int config(const QStringList& args);
// What Scrivlo sees of the focused field: role, application, tests, frame and conversation.
int inspect(const QStringList& args);
// Developer command: the suggestion panel with given cards, or screenshots of the card states.
int panelDemo(const QStringList& args);

} // namespace Commands
