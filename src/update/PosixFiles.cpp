#include "update/PosixFiles.h"

#include <cerrno>
#include <cstring>

namespace PosixFiles {

QString systemError(const QString& what, const QString& path)
{
    return what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace PosixFiles
