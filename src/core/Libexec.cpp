#include "core/Libexec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Libexec {

QString find(const QString& programFolder, const QString& name)
{
    for (const char* relative : {".", "../libexec", SCRIVLO_LIBEXEC_FROM_BIN}) {
        const QFileInfo helper(QDir::cleanPath(programFolder + u'/' + QLatin1String(relative) + u'/' + name));
        if (helper.isFile() && helper.isExecutable())
            return helper.filePath();
    }
    return {};
}

QString path(const QString& name)
{
    // The running executable itself, not argv[0]: a program started through a link or by a bare
    // name still finds the helpers it was installed with.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return program.isEmpty() ? QString() : find(QFileInfo(program).path(), name);
}

} // namespace Libexec
