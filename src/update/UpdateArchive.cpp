#include "update/UpdateArchive.h"

#include "core/UserError.h"
#include "update/BundleManifest.h"
#include "update/BundleSignature.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using UpdateArchive::maxEntries;
using UpdateArchive::maxUnpackedBytes;
constexpr time_t releaseTime = 1577836800; // fixed, so the same bundle gives the same archive

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

[[noreturn]] void unzipFailed()
{
    throw UserError(QStringLiteral("unzip failed"));
}

// The entry's path without empty and "." components; nothing for absolute paths and "..".
std::optional<QByteArray> normalised(const char* name)
{
    if (!name || name[0] == '/')
        return std::nullopt;
    QByteArray result;
    for (const QByteArray& part : QByteArray(name).split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        result += (result.isEmpty() ? "" : "/") + part;
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

bool passesThroughLink(const QByteArray& path, const QSet<QByteArray>& links)
{
    for (qsizetype slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1))
        if (links.contains(path.left(slash)))
            return true;
    return false;
}

// What an unpacked file or folder may be until its signature is checked: no setuid, setgid or
// sticky bit and nothing others may change, whatever the archive says (the check then compares
// these modes with the signed ones). Link modes mean nothing.
mode_t safeMode(archive_entry* entry)
{
    return archive_entry_perm(entry) & 0755;
}

void copyData(archive* in, archive* out, qint64& unpacked, qint64 declared)
{
    qint64 written = 0;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return;
        unpacked += qint64(size);
        written += qint64(size);
        if (status != ARCHIVE_OK || unpacked > maxUnpackedBytes || written > declared ||
            archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            unzipFailed();
    }
}

void writeEntry(archive* out, archive_entry* entry, const QByteArray& contents)
{
    if (archive_write_header(out, entry) != ARCHIVE_OK)
        throw UserError(QString::fromUtf8(archive_error_string(out)));
    if (!contents.isEmpty() && archive_write_data(out, contents.constData(), size_t(contents.size())) < 0)
        throw UserError(QString::fromUtf8(archive_error_string(out)));
}

QByteArray readWhole(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("cannot read ") + file.fileName());
    return file.readAll();
}

} // namespace

namespace UpdateArchive {

void extract(const QString& zip, const QString& folder)
{
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out)
        unzipFailed();
    archive_read_support_format_zip(in.get());
    // Permissions as archived, masked (the manifest compares them); no owners, times or attributes.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), QFile::encodeName(zip).constData(), 1 << 16) != ARCHIVE_OK)
        unzipFailed();

    const QByteArray top = QFile::encodeName(folder);
    QSet<QByteArray> seen;
    QSet<QByteArray> links;
    qint64 unpacked = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK || seen.size() >= maxEntries)
            unzipFailed();
        const auto path = normalised(archive_entry_pathname(entry));
        if (!path || seen.contains(*path) || passesThroughLink(*path, links) || archive_entry_hardlink(entry))
            unzipFailed();
        seen.insert(*path);
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !BundleManifestFormat::linkStaysInside(*path, target))
                unzipFailed();
            links.insert(*path);
            break;
        }
        default:
            unzipFailed();
        }
        archive_entry_set_pathname(entry, (top + '/' + *path).constData());
        archive_entry_set_perm(entry, safeMode(entry));
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            unzipFailed();
        if (archive_entry_filetype(entry) == AE_IFREG) {
            if (!archive_entry_size_is_set(entry))
                unzipFailed();
            copyData(in.get(), out.get(), unpacked, archive_entry_size(entry));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            unzipFailed();
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) // sets the folders' permissions
        unzipFailed();
}

qint64 declaredSize(const QString& zip)
{
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    if (!in)
        unzipFailed();
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(zip).constData(), 1 << 16) != ARCHIVE_OK)
        unzipFailed();
    qint64 total = 0;
    for (int entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            return total;
        if (status != ARCHIVE_OK || entries >= maxEntries)
            unzipFailed();
        if (archive_entry_filetype(entry) == AE_IFREG) {
            if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
                unzipFailed();
            total += archive_entry_size(entry);
            if (total > maxUnpackedBytes)
                unzipFailed();
        }
        if (archive_read_data_skip(in.get()) != ARCHIVE_OK)
            unzipFailed();
    }
}

void write(const QString& bundle, const QString& zip, const std::vector<ExtraFile>& extra)
{
    QString problem;
    const auto entries = BundleSignature::scan(bundle, &problem);
    if (!entries)
        throw UserError(problem);
    const QByteArray name = QFile::encodeName(QFileInfo(bundle).fileName());
    const QByteArray source = QFile::encodeName(bundle);

    std::unique_ptr<archive, WriteFree> out(archive_write_new());
    archive_write_set_format_zip(out.get());
    if (archive_write_open_filename(out.get(), QFile::encodeName(zip).constData()) != ARCHIVE_OK)
        throw UserError(QString::fromUtf8(archive_error_string(out.get())));

    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    const auto start = [&](const QByteArray& path, mode_t type, int mode) {
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), path.constData());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), mode_t(mode));
        archive_entry_set_mtime(entry.get(), releaseTime, 0);
    };
    start(name + '/', AE_IFDIR, 0755);
    writeEntry(out.get(), entry.get(), {});
    for (const ManifestEntry& item : *entries) {
        const QByteArray path = name + '/' + item.path;
        switch (item.type) {
        case ManifestEntry::Type::directory:
            start(path + '/', AE_IFDIR, item.mode);
            writeEntry(out.get(), entry.get(), {});
            break;
        case ManifestEntry::Type::link:
            start(path, AE_IFLNK, item.mode);
            archive_entry_set_symlink(entry.get(), item.linkTarget.constData());
            writeEntry(out.get(), entry.get(), {});
            break;
        case ManifestEntry::Type::file: {
            const QByteArray contents = readWhole(source + '/' + item.path);
            start(path, AE_IFREG, item.mode);
            archive_entry_set_size(entry.get(), contents.size());
            writeEntry(out.get(), entry.get(), contents);
            break;
        }
        }
    }
    for (const ExtraFile& file : extra) {
        start(name + '/' + file.path, AE_IFREG, 0644);
        archive_entry_set_size(entry.get(), file.contents.size());
        writeEntry(out.get(), entry.get(), file.contents);
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw UserError(QString::fromUtf8(archive_error_string(out.get())));
}

} // namespace UpdateArchive
