#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Zip archives of application bundles, read and written with libarchive.
namespace UpdateArchive {

// Unpacks the zip archive `zip` into the existing folder `folder`. Only plain files, folders and
// links whose targets stay inside `folder` are unpacked; an absolute path, a ".." component, a
// path through a link, a name given twice or a damaged archive stops it. Every failure throws
// UserError "unzip failed"; what was unpacked until then stays.
void extract(const QString& zip, const QString& folder);

// The bytes the archive's entries say they hold, read from their headers without unpacking; a
// file whose size is not declared, more than a bundle can need (maxUnpackedBytes) or a damaged
// archive throws "unzip failed". extract() holds every file to its declared size.
qint64 declaredSize(const QString& zip);

// What one update may unpack to: a relocatable Scrivlo bundle (the program, Qt 6 with ICU and its
// plugins) is about 80 MB in some 300 files, and these bounds leave three times that and more.
inline constexpr qint64 maxUnpackedBytes = qint64(256) << 20;
inline constexpr int maxEntries = 20000;

struct ExtraFile {
    QByteArray path; // inside the bundle
    QByteArray contents;
};

// Writes `bundle` (a folder) as the zip archive `zip`, every entry under the bundle's own name,
// plus `extra` files (written with mode 0644). Throws UserError.
void write(const QString& bundle, const QString& zip, const std::vector<ExtraFile>& extra = {});

} // namespace UpdateArchive
