#pragma once

#include <QStringList>

// The sub-commands of `scrivlo`, each in its own source file. `args` holds what follows the
// command's name; the result is the process exit status.
namespace Commands {

int rewrite(const QStringList& args);
int reply(const QStringList& args);
int update(const QStringList& args);

} // namespace Commands
