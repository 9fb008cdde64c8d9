#include "core/LibexecPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString libexecPath(const QString& name)
{
    return libexecPath(name, QCoreApplication::applicationDirPath());
}

QString libexecPath(const QString& name, const QString& programDir)
{
    if (programDir.isEmpty())
        return {};
    const QDir bin(programDir);
    const QDir prefix(bin.filePath(QStringLiteral("..")));
    const QString candidates[] = {
        bin.filePath(name), prefix.filePath(QStringLiteral("libexec/") + name),
        prefix.filePath(QStringLiteral(SCRIVLO_LIBEXECDIR "/scrivlo/") + name), // an absolute one stays
    };
    for (const QString& candidate : candidates) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable())
            return QDir::cleanPath(file.absoluteFilePath());
    }
    return {};
}
