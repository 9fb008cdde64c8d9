#include "support/TestEnvironment.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

QString root()
{
    static const QString path = [] {
        QString base = qEnvironmentVariable("SCRIVLO_TEST_TMP");
        if (base.isEmpty())
            base = QDir::tempPath() + QStringLiteral("/scrivlo-tests");
        const QString dir = base + u'/' + QString::number(QCoreApplication::applicationPid());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }();
    return path;
}

} // namespace

namespace TestEnvironment {

QString freshFolder(const QString& name)
{
    const QString dir = root() + u'/' + name + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(dir);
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
