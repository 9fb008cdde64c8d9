#pragma once

#include <QString>

// The program's helper executables, which keep what the tray program needs only now and then (the
// network stack, the keyring, the unpacker) out of the process that stays resident all day.
namespace Libexec {

// The helper `name` for the running program, or empty when it has none: PREFIX/libexec/scrivlo/
// beside an installed PREFIX/bin/, a bundle's libexec/ beside its bin/, or the program's own folder
// (the build tree).
QString path(const QString& name);

} // namespace Libexec
