#pragma once

#include <QString>

// The program's helper executables, which keep what the tray program needs only now and then (the
// network stack, the keyring, the unpacker) out of the process that stays resident all day.
namespace Libexec {

// The helper `name` of a program in `programFolder`, found as the IBus engine is: beside it in the
// build folder, in ../libexec of a bundle, in the package's libexec/scrivlo; empty when there is none.
QString find(const QString& programFolder, const QString& name);

// The same for the running program.
QString path(const QString& name);

} // namespace Libexec
