#include "core/Libexec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Libexec {

QString path(const QString& name)
{
    // The running executable itself, not argv[0]: a program started through a link or by a bare
    // name still finds the helpers it was installed with.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return {};
    const QDir folder = QFileInfo(program).dir();
    for (const QString& candidate :
         {folder.filePath(QStringLiteral("../libexec/scrivlo/") + name),
          folder.filePath(QStringLiteral("../libexec/") + name), folder.filePath(name)}) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable())
            return QDir::cleanPath(file.absoluteFilePath());
    }
    return {};
}

} // namespace Libexec
