#include "update/UpdateInstaller.h"

#include "core/FileLog.h"
#include "core/Libexec.h"
#include "core/UserError.h"
#include "service/HttpTransfer.h"
#include "update/BundleSignature.h"
#include "update/PosixFiles.h"
#include "update/UpdateDecision.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateUnpacker.h"
#include "update/VersionFeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using PosixFiles::Fd;
using PosixFiles::systemError;

constexpr int downloadIdleSeconds = 60;
// Beyond the archive's declared sizes: folders, file system blocks, the log.
constexpr qint64 roomToSpare = qint64(16) << 20;

[[noreturn]] void fail(const QString& description)
{
    throw UserError(description);
}

QString signatureMismatch()
{
    return QStringLiteral("update signature mismatch \u2014 refusing to install");
}

QString uniqueSuffix()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void copyFile(const QByteArray& from, const QByteArray& to)
{
    const Fd in(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        fail(systemError(QStringLiteral("cannot read"), QFile::decodeName(from)));
    Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(to)));
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t written = ::write(out.get(), buffer.constData() + done, size_t(n - done));
            ok = written > 0;
            done += written;
        }
        if (!ok)
            break;
    }
    if (!ok)
        fail(systemError(QStringLiteral("cannot write"), QFile::decodeName(to)));
    if (!out.close())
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
    if (::mkdir(target.constData(), 0700) != 0)
        fail(systemError(QStringLiteral("cannot create"), to));
    // The manifest does not cover the top folder: it gets a fixed mode, whatever the archive said.
    std::vector<std::pair<QByteArray, int>> folderModes{{target, 0755}};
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

QString parentOf(const QString& destination)
{
    return QFileInfo(destination).absolutePath();
}

// ".NAME.incoming-" / ".NAME.previous-" / ".NAME.retired-": the names an install gives its copies
// beside NAME.
QString besideName(const QString& destination, const char* kind)
{
    return QStringLiteral(".") + QFileInfo(destination).fileName() + u'.' + QLatin1String(kind) + u'-';
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A replaced bundle stays, under a "retired" name, while a program started from it runs: its
// helpers and libraries are found from its executable, wherever that was moved.
void retire(const QString& replaced, const QString& destination)
{
    const QString retired =
        parentOf(destination) + u'/' + besideName(destination, "retired") + uniqueSuffix();
    if (Libexec::isInUse(replaced + QStringLiteral("/bin/scrivlo")) &&
        ::rename(QFile::encodeName(replaced).constData(), QFile::encodeName(retired).constData()) == 0) {
        FileLog::log(QStringLiteral("update install: the previous version stays at ") + retired +
                     QStringLiteral(" while it runs"));
        return;
    }
    removeTree(replaced);
}

// An exclusive flock on ".NAME.lock" beside the destination, held while installing or recovering.
// The file stays: removing it would let two processes lock two different files.
class InstallLock {
public:
    explicit InstallLock(const QString& destination)
    {
        const QString path = parentOf(destination) + QStringLiteral("/.") +
                             QFileInfo(destination).fileName() + QStringLiteral(".lock");
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = systemError(QStringLiteral("cannot create"), path);
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            held_ = true;
        else
            error_ = errno == EWOULDBLOCK ? QStringLiteral("another update of Scrivlo is being installed")
                                          : systemError(QStringLiteral("cannot lock"), path);
    }
    ~InstallLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    bool held() const { return held_; }
    const QString& error() const { return error_; }

private:
    int fd_ = -1;
    bool held_ = false;
    QString error_;
};

// Removes the work folder when the install ends, however it ends.
class WorkFolder {
public:
    WorkFolder() : path_(UpdateInstaller::createWorkFolder()) {}
    ~WorkFolder() { removeTree(path_); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

void recoverLocked(const QString& destination)
{
    const QString parent = parentOf(destination);
    const QString incoming = besideName(destination, "incoming");
    const QString previous = besideName(destination, "previous");
    const QString retired = besideName(destination, "retired");
    QStringList leftIncoming;
    QStringList leftPrevious;
    for (const QString& name :
         QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = parent + u'/' + name;
        if (name.startsWith(incoming))
            leftIncoming << path;
        else if (name.startsWith(previous))
            leftPrevious << path;
        else if (name.startsWith(retired) && !Libexec::isInUse(path + QStringLiteral("/bin/scrivlo")))
            leftIncoming << path; // nothing runs from it any more
    }
    if (!exists(destination) && leftPrevious.size() == 1) {
        const QFileInfo aside(leftPrevious.first());
        if (aside.isDir() && !aside.isSymLink() &&
            ::rename(QFile::encodeName(aside.filePath()).constData(),
                     QFile::encodeName(destination).constData()) == 0) {
            FileLog::log(QStringLiteral("update install: restored the previous version left at ") +
                         aside.filePath());
            leftPrevious.clear();
        }
    }
    for (const QString& path : leftIncoming + leftPrevious) {
        removeTree(path);
        FileLog::log(QStringLiteral("update install: removed ") + path);
    }
}

// Puts the verified copy `staging` at `installed`. With an installed bundle the two names are
// exchanged in one step; where the file system cannot, the old bundle goes aside first.
void swapIn(const QString& staging, const QString& installed, const QString& aside,
            const UpdateInstaller::FaultHook& fault)
{
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(installed);
    const QByteArray asideName = QFile::encodeName(aside);
    if (fault)
        fault("swap");
    if (!exists(installed)) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0 &&
            !((errno == EINVAL || errno == ENOSYS) && ::rename(from.constData(), to.constData()) == 0))
            fail(systemError(QStringLiteral("cannot move"), staging));
        if (fault)
            fault("swapped");
        return;
    }
    bool refused = false;
    try {
        if (fault)
            fault("exchange");
    } catch (const UpdateInstaller::ExchangeRefused&) {
        refused = true;
    }
    if (!refused) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            // The old bundle now has the staging name.
            if (fault)
                fault("swapped");
            retire(staging, installed);
            return;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            fail(systemError(QStringLiteral("cannot move"), staging));
    }
    if (::rename(to.constData(), asideName.constData()) != 0)
        fail(systemError(QStringLiteral("cannot move"), installed));
    try {
        if (fault)
            fault("moved-aside");
        if (::rename(from.constData(), to.constData()) != 0)
            fail(systemError(QStringLiteral("cannot move"), staging));
    } catch (...) {
        if (::rename(asideName.constData(), to.constData()) != 0)
            FileLog::log(QStringLiteral("update install: previous version left at ") + aside);
        throw;
    }
    if (fault)
        fault("swapped");
    retire(aside, installed);
}

} // namespace

namespace UpdateInstaller {

void install(const QString& url, const QString& version, const QString& destination,
             const UpdateSigner& signer, const FaultHook& fault, const QString& running)
{
    if (isForbiddenDestination(destination))
        fail(QStringLiteral("refusing to install over ") + QFileInfo(destination).absoluteFilePath());
    const QString parent = parentOf(destination);
    if (!QDir().mkpath(parent))
        fail(systemError(QStringLiteral("cannot create"), parent));
    const InstallLock lock(destination);
    if (!lock.held())
        fail(lock.error());
    recoverLocked(destination);
    if (!isReplaceable(destination, signer))
        fail(QStringLiteral("refusing to replace ") + destination +
             QStringLiteral(": it is not a Scrivlo bundle"));

    const WorkFolder work;
    const QString archive = work.path() + QStringLiteral("/update.zip");
    download(url, archive);
    const QString unpacked = work.path() + QStringLiteral("/unpacked");
    if (!QDir().mkdir(unpacked))
        fail(systemError(QStringLiteral("cannot create"), unpacked));
    // The archive is untrusted until its bundle verifies: a helper process reads it.
    const qint64 declared = UpdateUnpacker::declaredSize(archive);
    ensureRoom(unpacked, declared + roomToSpare);
    ensureRoom(parent, declared + roomToSpare);
    if (fault)
        fault("unpack");
    UpdateUnpacker::extract(archive, unpacked);
    const QString candidate = firstBundle(unpacked);
    checkVersion(verify(candidate, signer), version,
                 running.isEmpty() ? QStringLiteral(SCRIVLO_VERSION) : running);
    replace(candidate, destination, signer, fault);
}

void recover(const QString& destination)
{
    if (isForbiddenDestination(destination) || !QFileInfo(parentOf(destination)).isDir())
        return;
    const InstallLock lock(destination);
    if (lock.held())
        recoverLocked(destination);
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
    if (!UpdateTrust::isAllowedUrl(url))
        fail(QStringLiteral("the update archive must come over https"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(QStringLiteral("cannot create ") + file + QStringLiteral(": ") + out.errorString());
    HttpRequest request;
    request.url = url;
    request.idleTimeoutSeconds = downloadIdleSeconds;
    bool writeFailed = false;
    qint64 received = 0;
    const HttpOutcome outcome =
        UpdateTransfer::perform(request, UpdateTransfer::downloadLimits, [&](long, QByteArrayView piece) {
            received += piece.size();
            if (received > maxDownloadBytes)
                return false;
            writeFailed = out.write(piece.data(), piece.size()) != piece.size();
            return !writeFailed;
        });
    out.close();
    if (outcome.result == HttpOutcome::Result::transportError)
        throw UserError(QStringLiteral("update download: ") + outcome.error);
    if (writeFailed)
        fail(QStringLiteral("cannot write ") + file + QStringLiteral(": ") + out.errorString());
    if (outcome.result != HttpOutcome::Result::completed)
        fail(QStringLiteral("update download too large"));
}

QString firstBundle(const QString& folder)
{
    PosixFiles::Dir dir(::opendir(QFile::encodeName(folder).constData()));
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

BundleManifest verify(const QString& bundle, const UpdateSigner& signer)
{
    const auto manifest = BundleSignature::verifiedManifest(bundle, signer.publicKey);
    if (!manifest || manifest->team != signer.team)
        fail(signatureMismatch());
    if (manifest->identifier != QLatin1String(UpdateTrust::bundleIdentifier))
        fail(QStringLiteral("the update is not Scrivlo \u2014 refusing to install"));
    return *manifest;
}

void checkVersion(const BundleManifest& manifest, const QString& announced, const QString& running)
{
    if (manifest.version != announced)
        fail(QStringLiteral("the update is version %1, not the announced %2 \u2014 refusing to install")
                 .arg(manifest.version, UpdateDecision::printable(announced)));
    if (!VersionFeedFormat::isNewer(manifest.version, running))
        fail(QStringLiteral(
                 "the update is version %1, not newer than the running %2 \u2014 refusing to install")
                 .arg(manifest.version, running));
}

void ensureRoom(const QString& folder, qint64 bytes)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        fail(systemError(QStringLiteral("cannot read free space of"), folder));
    const qint64 available = qint64(info.f_bavail) * qint64(info.f_frsize);
    if (available < bytes)
        fail(QStringLiteral("not enough free space in %1 for the update: %2 MB needed, %3 MB free")
                 .arg(folder)
                 .arg((bytes + (1 << 20) - 1) >> 20)
                 .arg(available >> 20));
}

bool isForbiddenDestination(const QString& destination)
{
    // Judged by where it really is: links in the path are followed as far as they exist.
    QString path = QFileInfo(destination).absoluteFilePath();
    const QString parent = QFileInfo(path).absolutePath();
    const QString realParent = QFileInfo(parent).canonicalFilePath();
    if (!realParent.isEmpty())
        path = QDir::cleanPath(realParent + u'/' + QFileInfo(path).fileName());
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty())
        path = real;
    const QString home = QDir::cleanPath(QFileInfo(QDir::homePath()).canonicalFilePath().isEmpty()
                                             ? QDir::homePath()
                                             : QFileInfo(QDir::homePath()).canonicalFilePath());
    if (path == u'/' || path == home || home.startsWith(path + u'/'))
        return true;
    static const QStringList systemTrees{
        QStringLiteral("/bin"),   QStringLiteral("/boot"),   QStringLiteral("/dev"),
        QStringLiteral("/etc"),   QStringLiteral("/lib"),    QStringLiteral("/lib32"),
        QStringLiteral("/lib64"), QStringLiteral("/libx32"), QStringLiteral("/proc"),
        QStringLiteral("/run"),   QStringLiteral("/sbin"),   QStringLiteral("/sys"),
        QStringLiteral("/usr"),
    };
    static const QStringList systemFolders{
        QStringLiteral("/home"), QStringLiteral("/media"), QStringLiteral("/mnt"), QStringLiteral("/opt"),
        QStringLiteral("/root"), QStringLiteral("/srv"),   QStringLiteral("/tmp"), QStringLiteral("/var"),
    };
    for (const QString& tree : systemTrees)
        if (path == tree || path.startsWith(tree + u'/'))
            return true;
    return systemFolders.contains(path);
}

bool isReplaceable(const QString& path, const UpdateSigner& signer)
{
    if (!exists(path))
        return true;
    const auto manifest = BundleSignature::verifiedManifest(path, signer.publicKey);
    // Bundles signed before manifests named their bundle (format 1) are ours too.
    return manifest && manifest->team == signer.team &&
           (manifest->identifier.isEmpty() ||
            manifest->identifier == QLatin1String(UpdateTrust::bundleIdentifier));
}

void replace(const QString& candidate, const QString& destination, const UpdateSigner& signer,
             const FaultHook& fault)
{
    const QFileInfo target(destination);
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        fail(systemError(QStringLiteral("cannot create"), parent));
    const QString suffix = uniqueSuffix();
    const QString staging = parent + u'/' + besideName(destination, "incoming") + suffix;
    const QString aside = parent + u'/' + besideName(destination, "previous") + suffix;

    try {
        copyTree(candidate, staging, fault);
        verify(staging, signer); // what was checked is what is now next to the destination
        if (!isReplaceable(destination, signer))
            fail(QStringLiteral("refusing to replace ") + destination +
                 QStringLiteral(": it is not a Scrivlo bundle"));
        swapIn(staging, target.absoluteFilePath(), aside, fault);
    } catch (...) {
        removeTree(staging);
        throw;
    }
}

void relaunch(const QString& destination)
{
    // The path is the shell's argument, never part of the command text.
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$1\""), QStringLiteral("sh"),
                        destination + QStringLiteral("/bin/scrivlo")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SCRIVLO_RELAUNCHED"), QStringLiteral("1"));
    shell.setProcessEnvironment(environment);
    if (!shell.startDetached())
        fail(QStringLiteral("cannot start /bin/sh to relaunch Scrivlo"));
}

} // namespace UpdateInstaller
