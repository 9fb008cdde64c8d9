// `scrivlo uninstall`: removes what Scrivlo wrote into the user's desktop (the menu entry, its
// icon, the login start and the input source's component), says how the program itself goes
// for the way it was installed, and names the user data it keeps.
#include "shell/Commands.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "settings/Autostart.h"
#include "shell/DesktopEntries.h"
#include "update/UpdateChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

// The program's own way out: the bundle folder, the package or the prefix's files.
QString howTheProgramGoes()
{
    if (UpdateChecker::isPackaged())
        return QStringLiteral("Remove the program with your package manager: sudo apt remove scrivlo");
    if (UpdateChecker::isBuiltFromSource())
        return QStringLiteral(
            "Remove the program's files from its prefix: those listed in the build folder's "
            "install_manifest.txt (xargs rm < build/install_manifest.txt)");
    // The install lock (and any copy an update left while a program ran) sit beside the folder.
    const QFileInfo bundle(UpdateChecker::installPath());
    return QStringLiteral("Remove the program itself by deleting its folder: rm -rf '%1' '%2/'.%3.*")
        .arg(bundle.absoluteFilePath(), bundle.absolutePath(), bundle.fileName());
}

} // namespace

namespace Commands {

int uninstall(const QCommandLineParser&)
{
    // The entries a packaged program did not write are still the user's: only ours go, and the
    // package's own stay with the package.
    const QString files[] = {DesktopEntries::menuEntryPath(), DesktopEntries::iconPath(),
                             Autostart::entryPath(), DesktopEntries::componentPath()};
    bool failed = false;
    for (const QString& file : files) {
        if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink())
            continue;
        if (QFile::remove(file)) {
            printLine(QStringLiteral("Removed ") + file);
        } else {
            std::fprintf(stderr, "scrivlo: cannot remove %s\n", qPrintable(file));
            failed = true;
        }
    }
    printLine(howTheProgramGoes());
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Scrivlo");
    printLine(QStringLiteral("Kept your data; delete it to remove everything:\n"
                             "  settings           %1\n"
                             "  choice statistics  %2\n"
                             "  log                %3\n"
                             "  service key        the desktop keyring, item \"Scrivlo: OpenRouter API key\" "
                             "(scrivlo config unset openRouterAPIKey removes it)")
                  .arg(QFileInfo(AppSettings::defaultFile()).absolutePath(), data,
                       QFileInfo(FileLog::path()).absolutePath()));
    return failed ? 1 : 0;
}

} // namespace Commands
