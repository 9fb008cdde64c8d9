#pragma once

#include <QString>

// The program's helper executables, which keep what the tray program needs only now and then (the
// network stack, the keyring, the unpacker) out of the process that stays resident all day.
namespace Libexec {

// The helper `name` of a program in `programFolder`, found as the IBus engine is: beside it in the
// build folder, in ../libexec of a bundle, in the package's libexec/scrivlo; empty when there is none,
// and when the first one found is refused (see refusal()); `refused`, when given, then says why.
QString find(const QString& programFolder, const QString& name, QString* refused = nullptr);

// The same for the running program; a refusal is logged.
QString path(const QString& name, QString* refused = nullptr);

// Why the program at `file` must not run as this user ("refusing to run FILE: ..."): another user
// could change it, because it, the folder it is found in or the folder of the file a link leads to
// is writable by the group or others, or belongs to neither this user nor root. Empty when it may
// run.
QString refusal(const QString& file);

// Marks the running program's build as in use for as long as the process lives: a shared flock on
// its own executable, which an update that replaced the build tests (isInUse) before it removes the
// old tree. Until then the program and its helpers keep running from where the old tree was moved.
void holdRunningBuild();
// Whether a program started from `executable` still runs (holds it).
bool isInUse(const QString& executable);

} // namespace Libexec
