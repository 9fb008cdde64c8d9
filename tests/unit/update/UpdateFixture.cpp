#include "UpdateFixture.h"

#include "support/TestEnvironment.h"
#include "update/BundleManifest.h"
#include "update/BundleSigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace UpdateFixture {
namespace {

Key generateKey()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519")});
    openssl.waitForFinished(30000);
    Key key{openssl.readAllStandardOutput(), {}};
    key.publicKey = BundleSigner::publicKeyOf(key.privatePem);
    EXPECT_EQ(key.publicKey.size(), 32) << "openssl genpkey failed";
    return key;
}

void writeFile(const QString& path, const QByteArray& contents, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

} // namespace

const Key& trustedKey()
{
    static const Key key = generateKey();
    return key;
}

const Key& otherKey()
{
    static const Key key = generateKey();
    return key;
}

UpdateSigner trustedSigner()
{
    return UpdateSigner{team, trustedKey().publicKey};
}

QString makeBundle(const QString& parent, const QString& name, const QByteArray& tag)
{
    const QString bundle = parent + u'/' + name;
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;
    writeFile(bundle + QStringLiteral("/bin/scrivlo"),
              "#!/bin/sh\n[ \"$1\" != --version ] || exec echo \"Scrivlo $SCRIVLO_TEST_BUNDLE_VERSION\"\n"
              "printf '%s\\n' '" +
                  tag + "' >> \"$SCRIVLO_TEST_MARKER\"\n",
              executable);
    writeFile(bundle + QStringLiteral("/lib/libscrivlo.so.1.2"), "library of " + tag + '\n');
    QFile::link(QStringLiteral("libscrivlo.so.1.2"), bundle + QStringLiteral("/lib/libscrivlo.so.1"));
    writeFile(bundle + QStringLiteral("/share/scrivlo/notes.txt"), "notes\n");
    return bundle;
}

void signBundle(const QString& bundle, const QString& signingTeam, const Key& key, const QString& version,
                const QString& identifier)
{
    writeFile(bundle + u'/' + QString::fromLatin1(BundleManifestFormat::signatureFileName),
              BundleSigner::sign(bundle, BundleSignature::Identity{signingTeam, identifier, version},
                                 key.privatePem));
}

void signManifestText(const QString& bundle, const QByteArray& manifest, const Key& key)
{
    BIO* bio = BIO_new_mem_buf(key.privatePem.constData(), int(key.privatePem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(manifest.constData()), size_t(manifest.size()));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    BIO_free(bio);
    writeFile(bundle + u'/' + QString::fromLatin1(BundleManifestFormat::signatureFileName),
              BundleManifestFormat::serializeSignatureFile({signature, manifest}));
}

std::vector<ZipEntry> entriesOf(const QString& folder, const QByteArray& prefix)
{
    std::vector<ZipEntry> entries{{prefix + '/', ZipEntry::Kind::folder, {}, 0755}};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort(); // a folder's name sorts before the names inside it
    for (const QString& path : paths) {
        const QByteArray name = prefix + '/' + QDir(folder).relativeFilePath(path).toUtf8();
        const QByteArray local = QFile::encodeName(path);
        struct stat info {};
        ::lstat(local.constData(), &info);
        const int mode = int(info.st_mode & 07777);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(local.constData(), target, sizeof target);
            entries.push_back(
                {name, ZipEntry::Kind::link, QByteArray(target, n > 0 ? qsizetype(n) : 0), 0777});
        } else if (S_ISDIR(info.st_mode)) {
            entries.push_back({name + '/', ZipEntry::Kind::folder, {}, mode});
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entries.push_back({name, ZipEntry::Kind::file, file.readAll(), mode});
        }
    }
    return entries;
}

QByteArray zip(const std::vector<ZipEntry>& entries)
{
    const QString path = TestEnvironment::freshFolder(QStringLiteral("zip")) + QStringLiteral("/archive.zip");
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    archive_write_open_filename(out, QFile::encodeName(path).constData());
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.constData());
        archive_entry_set_perm(entry, mode_t(item.mode));
        switch (item.kind) {
        case ZipEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Kind::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.constData());
            break;
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.data.size());
            break;
        }
        // Owned by the one who unpacks, so that nothing but the unpacker stops a setuid bit.
        archive_entry_set_uid(entry, getuid());
        archive_entry_set_gid(entry, getgid());
        archive_write_header(out, entry);
        if (item.kind == ZipEntry::Kind::file)
            archive_write_data(out, item.data.constData(), size_t(item.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray zipOfBundle(const QString& bundle)
{
    return zip(entriesOf(bundle, QFileInfo(bundle).fileName().toUtf8()));
}

// Walked here with the file system's own calls, not with the installer's scanner, so a fault
// in that scanner cannot hide a difference.
std::string snapshot(const QString& folder)
{
    // Walked here, not with the installer's own scanner: a fault there must not hide in both.
    const QByteArray top = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(top.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    QStringList lines{QStringLiteral("top %1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray local = QFile::encodeName(path);
        ::lstat(local.constData(), &info);
        QString line =
            QStringLiteral("%1 %2 ").arg(QDir(folder).relativeFilePath(path)).arg(info.st_mode, 0, 8);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(local.constData(), target, sizeof target);
            line += QString::fromUtf8(target, n > 0 ? qsizetype(n) : 0);
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += QString::fromLatin1(
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        lines << line;
    }
    lines.sort();
    return lines.join(u'\n').toStdString();
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray runProgram(const QString& bundle)
{
    const QString marker = TestEnvironment::freshFolder(QStringLiteral("run")) + QStringLiteral("/marker");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SCRIVLO_TEST_MARKER"), marker);
    program.setProcessEnvironment(environment);
    program.start(bundle + QStringLiteral("/bin/scrivlo"), {});
    program.waitForFinished(30000);
    QFile file(marker);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

bool waitForFile(const QString& file, const QByteArray& contents, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly) && in.readAll() == contents)
            return true;
        QThread::msleep(20);
    }
    return false;
}

quint16 closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

FileServer::FileServer()
{
    server_.setHandler([this](const ChatCompletionsServer::Request& request) {
        std::lock_guard guard(lock_);
        const auto found = files_.find(request.path);
        if (found == files_.end())
            return ChatCompletionsServer::error(404, "<html><body><h1>Not Found</h1></body></html>",
                                                "text/html");
        return found->second;
    });
}

void FileServer::putResponse(const QByteArray& path, const ChatCompletionsServer::Response& response)
{
    std::lock_guard guard(lock_);
    files_[path] = response;
}

void FileServer::put(const QByteArray& path, const QByteArray& body, int status)
{
    std::lock_guard guard(lock_);
    files_[path] = ChatCompletionsServer::raw(body, status);
}

QString FileServer::url(const QByteArray& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.port()) + QString::fromUtf8(path);
}

ChatCompletionsServer::Response trickleOf(const QByteArray& contentType, char byte)
{
    ChatCompletionsServer::Response trickle;
    trickle.contentType = contentType;
    for (int i = 0; i < 100000; ++i)
        trickle.pieces.append({QByteArray(1, byte), 100});
    return trickle;
}

} // namespace UpdateFixture
