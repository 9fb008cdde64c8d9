// A build step: writes the manual page and the bash completion from the commands' descriptions.
//   scrivlo-write-manual VERSION MANUAL_PAGE BASH_COMPLETION
#include "shell/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool write(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0 &&
        file.flush())
        return true;
    std::fprintf(stderr, "scrivlo-write-manual: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(file.errorString()));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: scrivlo-write-manual VERSION MANUAL_PAGE BASH_COMPLETION\n");
        return 2;
    }
    const bool written =
        write(QString::fromLocal8Bit(argv[2]), CommandLine::manualPage(QString::fromLocal8Bit(argv[1]))) &&
        write(QString::fromLocal8Bit(argv[3]), CommandLine::bashCompletion());
    return written ? 0 : 1;
}
