#include "support/TestEnvironment.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/un.h>

namespace {

// Room kept for the socket's own name inside a socket folder ("/dbus-XXXXXXXXXX", "/keyring/control").
constexpr qsizetype socketNameRoom = 32;
constexpr qsizetype socketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

QString root()
{
    static const QString path = [] {
        QString base = qEnvironmentVariable("SCRIVLO_TEST_TMP");
        if (base.isEmpty())
            base = QDir::tempPath() + QStringLiteral("/scrivlo-tests");
        // A relative folder would make relative XDG paths, which Qt and GLib ignore for the real home.
        base = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
        const QString dir = base + u'/' + QString::number(QCoreApplication::applicationPid());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }();
    return path;
}

// One short private folder per process under /tmp (never under the checkout, whose path may be
// long), removed when the process ends.
QString socketRoot()
{
    static const struct Folder {
        QString path;
        Folder()
        {
            QByteArray name = "/tmp/scrivlo-XXXXXX";
            if (::mkdtemp(name.data()))
                path = QFile::decodeName(name);
        }
        ~Folder()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } folder;
    return folder.path;
}

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + u'/'));
}

} // namespace

namespace TestEnvironment {

bool setUp()
{
    if (socketRoot().isEmpty()) {
        std::fprintf(stderr, "tests: cannot make a private folder under /tmp\n");
        return false;
    }
    const QString home = freshFolder(QStringLiteral("home"));
    qputenv("HOME", home.toUtf8());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home + u'/' + QString::fromLatin1(var);
        QDir().mkpath(dir);
        qputenv(var, dir.toUtf8());
    }
    qputenv("XDG_RUNTIME_DIR", freshSocketFolder(QStringLiteral("runtime")).toUtf8());

    // Nothing a test writes may reach the real home: every folder Qt would use lies in ours.
    for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::GenericConfigLocation,
                                QStandardPaths::GenericDataLocation, QStandardPaths::GenericCacheLocation,
                                QStandardPaths::RuntimeLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!isInside(path, root()) && !isInside(path, socketRoot())) {
            std::fprintf(stderr, "tests: %s lies outside the test folders %s and %s\n", qPrintable(path),
                         qPrintable(root()), qPrintable(socketRoot()));
            return false;
        }
    }
    FileLog::setPathForTesting(logPath());
    freshSettings();
    return true;
}

QString freshFolder(const QString& name)
{
    const QString dir = root() + u'/' + name + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(dir);
    return dir;
}

QString freshSocketFolder(const QString& name)
{
    static std::atomic<int> count = 0;
    const QString dir = socketRoot() + u'/' + name + u'-' + QString::number(++count);
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
        ADD_FAILURE() << "cannot make the socket folder " << dir.toStdString();
    if (QFile::encodeName(dir).size() + socketNameRoom > socketPathLimit)
        ADD_FAILURE() << "the socket folder " << dir.toStdString() << " leaves less than " << socketNameRoom
                      << " bytes for a socket's name within the " << socketPathLimit << "-byte limit";
    return dir;
}

QString freshSettings()
{
    const QString file = freshFolder(QStringLiteral("config")) + QStringLiteral("/Scrivlo.conf");
    AppSettings::useFileForTesting(file);
    AppSettings::setKeySource({});
    return file;
}

bool writeFile(const QString& path, const QByteArray& contents, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size() &&
           file.flush() && file.setPermissions(permissions);
}

QString logPath()
{
    return root() + QStringLiteral("/Scrivlo.log");
}

QString readLog()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void clearLog()
{
    QFile::remove(logPath());
}

bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace TestEnvironment
