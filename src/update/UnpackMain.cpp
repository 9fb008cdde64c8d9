// scrivlo-unpack: what the installer runs (UpdateUnpacker) to read an update archive downloaded
// from the network, so that libarchive is neither mapped into nor run inside the tray program.
//   scrivlo-unpack --wire=N size ZIP            prints the bytes the archive's entries declare
//   scrivlo-unpack --wire=N extract ZIP FOLDER  unpacks ZIP into the existing FOLDER
// Standard output opens with the HelperWire greeting.
// Exit status 0 on success; otherwise one line on stderr says why.
#include "core/CoreDumps.h"
#include "core/HelperWire.h"
#include "core/UserError.h"
#include "update/UpdateArchive.h"
#include "update/UpdateUnpacker.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    refuseCoreDumps();
    if (!HelperWire::acceptCaller(argc, argv, "scrivlo-unpack", UpdateUnpacker::wireVersion))
        return HelperWire::mismatchStatus;
    std::fputs(HelperWire::greeting(UpdateUnpacker::wireVersion).c_str(), stdout);
    --argc;
    ++argv;
    const auto command = [&](const char* name, int arguments) {
        return argc == arguments + 2 && std::strcmp(argv[1], name) == 0;
    };
    try {
        if (command("size", 1)) {
            const qint64 bytes = UpdateArchive::declaredSize(QFile::decodeName(argv[2]));
            std::printf("%lld\n", static_cast<long long>(bytes));
            if (std::fflush(stdout) != 0)
                throw UserError(QStringLiteral("cannot write the size"));
            return 0;
        }
        if (command("extract", 2)) {
            UpdateArchive::extract(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
            return 0;
        }
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", error.description().simplified().toUtf8().constData());
        return 1;
    }
    std::fputs("usage: scrivlo-unpack --wire=N size ZIP | extract ZIP FOLDER\n", stderr);
    return 2;
}
