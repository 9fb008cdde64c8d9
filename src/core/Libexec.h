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

} // namespace Libexec
