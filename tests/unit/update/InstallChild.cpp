// A separate process that installs an update and dies at a chosen step, as a power cut or a kill
// would end it: nothing of the installer's own clean-up runs.
//   update_install_child URL VERSION DESTINATION TEAM PUBLIC-KEY-BASE64 DIE-AT-STEP [no-exchange]
// SCRIVLO_TEST_RUNNING_VERSION names the version it installs over (default: this build's), so that
// a real bundle of this build's version can be installed as an update.
#include "core/UserError.h"
#include "update/UpdateInstaller.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 6)
        return 2;
    const QByteArray dieAt = args[5].toUtf8();
    const bool noExchange = args.value(6) == QStringLiteral("no-exchange");
    const UpdateSigner signer{args[3], QByteArray::fromBase64(args[4].toLatin1())};
    try {
        UpdateInstaller::install(
            args[0], args[1], args[2], signer,
            [&](const char* step) {
                if (noExchange && QByteArray(step) == "exchange")
                    throw UpdateInstaller::ExchangeRefused{};
                if (dieAt == step)
                    std::raise(SIGKILL);
            },
            qEnvironmentVariable("SCRIVLO_TEST_RUNNING_VERSION"));
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
