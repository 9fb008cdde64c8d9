#include "update/UpdateInstaller.h"

#include "service/HttpTransfer.h"
#include "service/RewriteError.h"
#include "shell/FileLog.h"
#include "update/BundleSignature.h"
#include "update/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr qint64 maxDownloadBytes = qint64(1) << 30;
constexpr int downloadIdleSeconds = 60;

QString systemError(const QString& what, const QString& path)
{
    return what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

[[noreturn]] void fail(const QString& description) { throw RewriteError::badResponse(description); }

QString signatureMismatch() { return QStringLiteral("update signature mismatch \u2014 refusing to install"); }

QString uniqueSuffix() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void copyFile(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        fail(systemError(QStringLiteral("cannot read"), QFile::decodeName(from)));
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(to)));
    }
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t written = ::write(out, buffer.constData() + done, size_t(n - done));
            ok = written > 0;
            done += written;
        }
        if (!ok)
            break;
    }
    const int error = errno;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    errno = ok ? 0 : error;
    if (!ok)
        fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(to)));
}

// A copy of the tree that scan() describes, with the same permissions. Folders stay writable
// until everything inside them is written.
void copyTree(const QString& from, const QString& to, const UpdateInstaller::FaultHook& fault)
{
    QString problem;
    const auto entries = BundleSignature::scan(from, &problem);
    if (!entries)
        fail(signatureMismatch());
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat top {};
    if (::stat(source.constData(), &top) != 0)
        fail(systemError(QStringLiteral("cannot read"), from));
    if (::mkdir(target.constData(), 0700) != 0)
        fail(systemError(QStringLiteral("cannot create"), to));
    std::vector<std::pair<QByteArray, int>> folderModes{{target, int(top.st_mode & 0777)}};
    for (const ManifestEntry& entry : *entries) {
        const QByteArray path = target + '/' + entry.path;
        switch (entry.type) {
        case ManifestEntry::Type::directory:
            if (::mkdir(path.constData(), 0700) != 0)
                fail(systemError(QStringLiteral("cannot create"), QFile::decodeName(path)));
            folderModes.emplace_back(path, entry.mode);
            break;
        case ManifestEntry::Type::link:
            if (::symlink(entry.linkTarget.constData(), path.constData()) != 0)
                fail(systemError(QStringLiteral("cannot create"), QFile::decodeName(path)));
            break;
        case ManifestEntry::Type::file:
            if (fault)
                fault("copy");
            copyFile(source + '/' + entry.path, path);
            if (::chmod(path.constData(), mode_t(entry.mode)) != 0)
                fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(path)));
            break;
        }
    }
    const QByteArray signature = QByteArray("/") + BundleManifestFormat::signatureFileName;
    if (::access((source + signature).constData(), F_OK) == 0) {
        copyFile(source + signature, target + signature);
        ::chmod((target + signature).constData(), 0644);
    }
    for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it)
        if (::chmod(it->first.constData(), mode_t(it->second)) != 0)
            fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(it->first)));
}

// Folders made read-only by the copy must be writable again before their contents can go.
void removeTree(const QString& path)
{
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()) {
        QFile::remove(path);
        return;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfoList children =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& child : children)
        removeTree(child.filePath());
    QDir().rmdir(path);
}

} // namespace

namespace UpdateInstaller {

void install(const QString& url, const QString& destination, const UpdateSigner& signer, const FaultHook& fault)
{
    const QString work = createWorkFolder();
    const QString archive = work + QStringLiteral("/update.zip");
    download(url, archive);
    const QString unpacked = work + QStringLiteral("/unpacked");
    if (!QDir().mkdir(unpacked))
        fail(systemError(QStringLiteral("cannot create"), unpacked));
    UpdateArchive::extract(archive, unpacked);
    const QString candidate = firstBundle(unpacked);
    verify(candidate, signer);
    replace(candidate, destination, signer, fault);
}

QString createWorkFolder()
{
    // Real path: the unpacker refuses to write through links, including any in the temporary path.
    QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    if (temp.isEmpty())
        temp = QDir::tempPath();
    const QString folder = temp + QStringLiteral("/ScrivloUpdate-") + uniqueSuffix();
    // Private: nobody else may change what is checked before it is installed.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        fail(systemError(QStringLiteral("cannot create"), folder));
    return folder;
}

void download(const QString& url, const QString& file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(QStringLiteral("cannot create ") + file + QStringLiteral(": ") + out.errorString());
    HttpRequest request;
    request.url = url;
    request.idleTimeoutSeconds = downloadIdleSeconds;
    bool writeFailed = false;
    qint64 received = 0;
    const HttpOutcome outcome = performHttp(request, [&](long, QByteArrayView piece) {
        received += piece.size();
        if (received > maxDownloadBytes)
            return false;
        writeFailed = out.write(piece.data(), piece.size()) != piece.size();
        return !writeFailed;
    });
    out.close();
    if (outcome.result == HttpOutcome::Result::transportError)
        throw TransportError(outcome.error);
    if (writeFailed)
        fail(QStringLiteral("cannot write ") + file + QStringLiteral(": ") + out.errorString());
    if (outcome.result != HttpOutcome::Result::completed)
        fail(QStringLiteral("update download too large"));
}

QString firstBundle(const QString& folder)
{
    std::unique_ptr<DIR, DirClose> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        fail(systemError(QStringLiteral("cannot list"), folder));
    std::vector<QByteArray> names;
    while (dirent* item = ::readdir(dir.get()))
        names.emplace_back(item->d_name);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names)
        if (name.endsWith(".app"))
            return folder + u'/' + QFile::decodeName(name);
    fail(QStringLiteral("no app in update archive"));
}

void verify(const QString& bundle, const UpdateSigner& signer)
{
    const auto team = BundleSignature::verifiedTeam(bundle, signer.publicKey);
    if (!team || *team != signer.team)
        fail(signatureMismatch());
}

void replace(const QString& candidate, const QString& destination, const UpdateSigner& signer,
             const FaultHook& fault)
{
    const QFileInfo target(destination);
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        fail(systemError(QStringLiteral("cannot create"), parent));
    const QString suffix = uniqueSuffix();
    const QString staging = parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".incoming-") + suffix;
    const QString aside = parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".previous-") + suffix;

    try {
        copyTree(candidate, staging, fault);
        verify(staging, signer); // what was checked is what is now next to the destination
    } catch (...) {
        removeTree(staging);
        throw;
    }

    const QByteArray installed = QFile::encodeName(target.absoluteFilePath());
    const bool hadOld = ::rename(installed.constData(), QFile::encodeName(aside).constData()) == 0;
    if (!hadOld && errno != ENOENT) {
        const QString error = systemError(QStringLiteral("cannot move"), destination);
        removeTree(staging);
        fail(error);
    }
    try {
        if (fault)
            fault("swap");
        if (::rename(QFile::encodeName(staging).constData(), installed.constData()) != 0)
            fail(systemError(QStringLiteral("cannot move"), staging));
    } catch (...) {
        if (hadOld && ::rename(QFile::encodeName(aside).constData(), installed.constData()) != 0)
            FileLog::log(QStringLiteral("update install: previous version left at ") + aside);
        removeTree(staging);
        throw;
    }
    if (hadOld)
        removeTree(aside);
}

void relaunch(const QString& destination)
{
    // The path is the shell's argument, never part of the command text.
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$1\""), QStringLiteral("sh"),
                                destination + QStringLiteral("/bin/scrivlo")};
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), arguments))
        fail(QStringLiteral("cannot start /bin/sh to relaunch Scrivlo"));
}

} // namespace UpdateInstaller
