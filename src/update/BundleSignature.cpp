#include "update/BundleSignature.h"

#include "core/UserError.h"
#include "update/PosixFiles.h"

#include <QFile>

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype maxSignatureFileSize = 16 * 1024 * 1024;

using PosixFiles::Fd;

std::optional<QByteArray> sha256Of(const QByteArray& path)
{
    Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    sha256_ctx ctx;
    sha256_init(&ctx);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        sha256_update(&ctx, size_t(n), reinterpret_cast<const uint8_t*>(buffer.constData()));
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

std::optional<QByteArray> readLink(const QByteArray& path, off_t size)
{
    QByteArray target(qsizetype(size) + 1, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (n < 0 || n >= target.size())
        return std::nullopt; // changed while we looked
    target.truncate(n);
    return target;
}

// Collects the entries below `relative` (empty: the top) into `out`; false with `problem` set
// on anything the manifest cannot describe.
bool scanFolder(const QByteArray& top, const QByteArray& relative, std::vector<ManifestEntry>& out,
                QString& problem)
{
    const QByteArray folder = relative.isEmpty() ? top : top + '/' + relative;
    PosixFiles::Dir dir(::opendir(folder.constData()));
    if (!dir) {
        problem = QStringLiteral("cannot read ") + QFile::decodeName(folder);
        return false;
    }
    std::vector<QByteArray> names;
    while (dirent* item = ::readdir(dir.get())) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        if (relative.isEmpty() && name == BundleManifestFormat::signatureFileName)
            continue;
        names.push_back(name);
    }
    dir.reset();
    for (const QByteArray& name : names) {
        ManifestEntry entry;
        entry.path = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray full = top + '/' + entry.path;
        struct stat info {};
        if (::lstat(full.constData(), &info) != 0) {
            problem = QStringLiteral("cannot read ") + QFile::decodeName(full);
            return false;
        }
        entry.mode = int(info.st_mode & 07777);
        if (S_ISLNK(info.st_mode)) {
            entry.type = ManifestEntry::Type::link;
            const auto target = readLink(full, info.st_size);
            if (!target || !BundleManifestFormat::linkStaysInside(entry.path, *target)) {
                problem = QStringLiteral("link leaves the bundle: ") + QFile::decodeName(entry.path);
                return false;
            }
            entry.linkTarget = *target;
        } else if (S_ISDIR(info.st_mode)) {
            entry.type = ManifestEntry::Type::directory;
        } else if (S_ISREG(info.st_mode)) {
            entry.type = ManifestEntry::Type::file;
            const auto digest = sha256Of(full);
            if (!digest) {
                problem = QStringLiteral("cannot read ") + QFile::decodeName(full);
                return false;
            }
            entry.sha256 = *digest;
        } else {
            problem = QStringLiteral("not a file, folder or link: ") + QFile::decodeName(entry.path);
            return false;
        }
        if (entry.mode > 0777) {
            problem = QStringLiteral("special permission bits on ") + QFile::decodeName(entry.path);
            return false;
        }
        const bool isFolder = entry.type == ManifestEntry::Type::directory;
        const QByteArray path = entry.path;
        out.push_back(std::move(entry));
        if (isFolder && !scanFolder(top, path, out, problem))
            return false;
    }
    return true;
}

bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    if (publicKey.size() != ED25519_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE)
        return false;
    return ed25519_sha512_verify(reinterpret_cast<const uint8_t*>(publicKey.constData()),
                                 size_t(message.size()),
                                 reinterpret_cast<const uint8_t*>(message.constData()),
                                 reinterpret_cast<const uint8_t*>(signature.constData())) == 1;
}

std::optional<QByteArray> readSignatureFile(const QByteArray& bundle)
{
    const QByteArray path = bundle + '/' + BundleManifestFormat::signatureFileName;
    Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > maxSignatureFileSize)
        return std::nullopt;
    QByteArray text(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, size_t(text.size() - done));
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return text;
}

bool isRealFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

namespace BundleSignature {

std::optional<std::vector<ManifestEntry>> scan(const QString& bundle, QString* problem)
{
    const QByteArray top = QFile::encodeName(bundle);
    std::vector<ManifestEntry> entries;
    QString why;
    if (!isRealFolder(top))
        why = QStringLiteral("not a folder: ") + bundle;
    else if (scanFolder(top, {}, entries, why)) {
        std::sort(entries.begin(), entries.end(),
                  [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
        return entries;
    }
    if (problem)
        *problem = why;
    return std::nullopt;
}

std::optional<QString> verifiedTeam(const QString& bundle, const QByteArray& publicKey)
{
    const auto manifest = verifiedManifest(bundle, publicKey);
    if (!manifest)
        return std::nullopt;
    return manifest->team;
}

std::optional<BundleManifest> verifiedManifest(const QString& bundle, const QByteArray& publicKey)
{
    const QByteArray top = QFile::encodeName(bundle);
    if (!isRealFolder(top))
        return std::nullopt;
    const auto text = readSignatureFile(top);
    if (!text)
        return std::nullopt;
    const auto signedManifest = BundleManifestFormat::parseSignatureFile(*text);
    if (!signedManifest ||
        !verifySignature(signedManifest->manifestText, signedManifest->signature, publicKey))
        return std::nullopt;
    const auto manifest = BundleManifestFormat::parse(signedManifest->manifestText);
    if (!manifest)
        return std::nullopt;
    const auto onDisk = scan(bundle);
    if (!onDisk || *onDisk != manifest->entries)
        return std::nullopt;
    return manifest;
}

} // namespace BundleSignature
