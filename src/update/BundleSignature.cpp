#include "update/BundleSignature.h"

#include "core/UserError.h"
#include "update/PosixFiles.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype maxSignatureFileSize = 16 * 1024 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

using PosixFiles::Fd;

Pkey privateKeyFrom(const QByteArray& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::optional<QByteArray> sha256Of(const QByteArray& path)
{
    Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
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
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                         size_t(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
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

QByteArray sign(const QString& bundle, const Identity& identity, const QByteArray& privateKeyPem)
{
    if (!BundleManifestFormat::isValidTeam(identity.team))
        throw UserError(QStringLiteral("a team identifier is ten upper-case letters or digits"));
    const bool named = !identity.identifier.isEmpty() || !identity.version.isEmpty();
    if (named && !BundleManifestFormat::isValidIdentifier(identity.identifier))
        throw UserError(QStringLiteral("a bundle identifier is letters, digits, \"-\" and \".\""));
    if (named && !BundleManifestFormat::isValidVersion(identity.version))
        throw UserError(QStringLiteral("the version must be dotted numbers, such as 1.4.2"));
    const Pkey key = privateKeyFrom(privateKeyPem);
    if (!key)
        throw UserError(QStringLiteral("not an Ed25519 private key"));
    QString problem;
    auto entries = scan(bundle, &problem);
    if (!entries)
        throw UserError(problem);
    const QByteArray manifest = BundleManifestFormat::serialize(
        BundleManifest{identity.team, identity.identifier, identity.version, std::move(*entries)});

    MdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    const auto* message = reinterpret_cast<const unsigned char*>(manifest.constData());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message, size_t(manifest.size())) != 1)
        throw UserError(QStringLiteral("signing failed"));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, message,
                       size_t(manifest.size())) != 1)
        throw UserError(QStringLiteral("signing failed"));
    signature.truncate(qsizetype(length));
    return BundleManifestFormat::serializeSignatureFile({signature, manifest});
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

QByteArray publicKeyOf(const QByteArray& privateKeyPem)
{
    const Pkey key = privateKeyFrom(privateKeyPem);
    size_t length = 32;
    QByteArray raw(32, Qt::Uninitialized);
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        return {};
    raw.truncate(qsizetype(length));
    return raw;
}

} // namespace BundleSignature
