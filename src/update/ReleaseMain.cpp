// scrivlo-release: signs a built bundle and writes the update archive and the version feed.
#include "core/CoreDumps.h"
#include "core/UserError.h"
#include "update/BundleSigner.h"
#include "update/Release.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

const char* usage =
    "Usage:\n"
    "  scrivlo-release sign --key KEY.pem --team TEAMID --version VERSION --base-url URL\n"
    "                       [--notes TEXT | --notes-file FILE] [--output DIR] BUNDLE.app\n"
    "      sign BUNDLE.app and write DIR/Scrivlo-VERSION.zip and DIR/version.json (DIR: .);\n"
    "      the feed's url is URL/Scrivlo-VERSION.zip (https; plain http only to this machine);\n"
    "      the signed manifest names the bundle and VERSION, so it installs only as that version\n"
    "  scrivlo-release public-key KEY.pem\n"
    "      print the public key for the build's SCRIVLO_UPDATE_PUBLIC_KEY\n"
    "Make a key with: openssl genpkey -algorithm ed25519 -out KEY.pem\n";

int usageError(const QString& message)
{
    std::fprintf(stderr, "scrivlo-release: %s\n%s", message.toUtf8().constData(), usage);
    return 2;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

int sign(const QStringList& args)
{
    Release::Options options;
    options.outputFolder = QStringLiteral(".");
    QString keyFile;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QStringLiteral("--"))) {
            if (!options.bundle.isEmpty())
                return usageError(QStringLiteral("one bundle at a time"));
            options.bundle = arg;
            continue;
        }
        if (i + 1 >= args.size())
            return usageError(arg + QStringLiteral(" needs a value"));
        const QString value = args[++i];
        if (arg == QStringLiteral("--key"))
            keyFile = value;
        else if (arg == QStringLiteral("--team"))
            options.team = value;
        else if (arg == QStringLiteral("--version"))
            options.version = value;
        else if (arg == QStringLiteral("--base-url"))
            options.baseUrl = value;
        else if (arg == QStringLiteral("--notes"))
            options.notes = value;
        else if (arg == QStringLiteral("--notes-file"))
            options.notes = QString::fromUtf8(readFile(value)).trimmed();
        else if (arg == QStringLiteral("--output"))
            options.outputFolder = value;
        else
            return usageError(QStringLiteral("unknown option ") + arg);
    }
    if (options.bundle.isEmpty() || keyFile.isEmpty() || options.team.isEmpty() ||
        options.version.isEmpty() || options.baseUrl.isEmpty())
        return usageError(QStringLiteral("sign needs --key, --team, --version, --base-url and a bundle"));
    options.privateKeyPem = readFile(keyFile);
    const Release::Result result = Release::make(options);
    std::printf("%s\n%s\n", result.archive.toUtf8().constData(), result.feed.toUtf8().constData());
    return 0;
}

int publicKey(const QStringList& args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("public-key needs one key file"));
    const QByteArray key = BundleSigner::publicKeyOf(readFile(args[0]));
    if (key.isEmpty())
        throw UserError(QStringLiteral("not an Ed25519 private key: ") + args[0]);
    std::printf("%s\n", key.toBase64().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    refuseCoreDumps();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    try {
        if (args.value(0) == QStringLiteral("sign"))
            return sign(args.mid(1));
        if (args.value(0) == QStringLiteral("public-key"))
            return publicKey(args.mid(1));
    } catch (const UserError& error) {
        std::fprintf(stderr, "scrivlo-release: %s\n", error.description().toUtf8().constData());
        return 1;
    }
    if (args.value(0) == QStringLiteral("--help"))
        return std::printf("%s", usage), 0;
    return usageError(args.isEmpty() ? QStringLiteral("no command")
                                     : QStringLiteral("unknown command ") + args[0]);
}
