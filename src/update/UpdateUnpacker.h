#pragma once

#include <QString>

// The installer's side of scrivlo-unpack, the helper that unpacks update archives with
// UpdateArchive in a process of its own. The tray program so maps none of libarchive's libraries,
// and an archive from the network is parsed where a fault in the parser reaches none of the
// program's memory.
namespace UpdateUnpacker {

// The version of the helper's arguments and answers, checked through HelperWire.
inline constexpr int wireVersion = 2;

// UpdateArchive::declaredSize() and UpdateArchive::extract(), run by the helper. Its reason for a
// refusal ("unzip failed") is the description of the UserError thrown; a helper that is missing,
// cannot start, is killed or answers what is not a size throws a UserError that says so.
qint64 declaredSize(const QString& zip);
void extract(const QString& zip, const QString& folder);

// Tests run another program as the helper; an empty path goes back to the program's own.
void setHelperForTesting(const QString& path);

} // namespace UpdateUnpacker
