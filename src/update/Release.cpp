#include "update/Release.h"

#include "core/UserError.h"
#include "update/BundleSigner.h"
#include "update/UpdateArchive.h"
#include "update/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw UserError(message);
}

void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

// Unpacks the archive as an update would be and checks it with the key's public half.
void checkArchive(const QString& archive, const QString& bundleName, const UpdateSigner& signer,
                  const QString& version)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    UpdateArchive::declaredSize(archive);
    UpdateArchive::extract(archive, scratch.path());
    if (UpdateInstaller::verify(scratch.path() + u'/' + bundleName, signer).version != version)
        fail(QStringLiteral("the archive does not carry version ") + version);
}

// The version the bundle's own program says it is: what it checks updates against once installed.
QString programVersion(const QString& bundle)
{
    const QString program = bundle + QStringLiteral("/bin/scrivlo");
    if (!QFileInfo(program).isExecutable())
        fail(QStringLiteral("the bundle has no program bin/scrivlo to ask for its version: ") + bundle);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--version")});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(program + QStringLiteral(" --version failed: ") +
             QString::fromUtf8(process.readAllStandardError()).simplified());
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return out.startsWith(QStringLiteral("Scrivlo ")) ? out.mid(8) : out;
}

} // namespace

namespace Release {

Result make(const Options& options)
{
    const QFileInfo bundle(options.bundle);
    if (!bundle.isDir() || !bundle.fileName().endsWith(QStringLiteral(".app")))
        fail(QStringLiteral("the bundle must be a folder named *.app: ") + options.bundle);
    if (!BundleManifestFormat::isValidVersion(options.version))
        fail(QStringLiteral("the version must be dotted numbers, such as 1.4.2"));
    if (!UpdateTrust::isAllowedUrl(options.baseUrl))
        fail(QStringLiteral("the base URL must be https (http only to this machine): ") + options.baseUrl);
    const QByteArray publicKey = BundleSigner::publicKeyOf(options.privateKeyPem);
    if (publicKey.isEmpty())
        fail(QStringLiteral("not an Ed25519 private key"));
    // A bundle signed as another version than it is would install, then offer itself forever.
    if (const QString built = programVersion(bundle.absoluteFilePath()); built != options.version)
        fail(QStringLiteral("the bundle's program is version %1, not %2: build it with that version "
                            "(project(... VERSION ...) in CMakeLists.txt) or sign it as %1")
                 .arg(built, options.version));

    const QByteArray signature =
        BundleSigner::sign(bundle.absoluteFilePath(),
                           BundleSignature::Identity{
                               options.team, QLatin1String(UpdateTrust::bundleIdentifier), options.version},
                           options.privateKeyPem);
    if (!QDir().mkpath(options.outputFolder))
        fail(QStringLiteral("cannot create ") + options.outputFolder);
    const QString archiveName = QStringLiteral("Scrivlo-") + options.version + QStringLiteral(".zip");
    Result result{QDir(options.outputFolder).filePath(archiveName),
                  QDir(options.outputFolder).filePath(QStringLiteral("version.json"))};
    QFile::remove(result.archive);
    UpdateArchive::write(bundle.absoluteFilePath(), result.archive,
                         {{BundleManifestFormat::signatureFileName, signature}});
    checkArchive(result.archive, bundle.fileName(), UpdateSigner{options.team, publicKey}, options.version);

    QString url = options.baseUrl;
    if (!url.endsWith(u'/'))
        url += u'/';
    writeFile(result.feed, feedJson(options.version, url + archiveName, options.notes));
    return result;
}

QByteArray feedJson(const QString& version, const QString& url, const QString& notes)
{
    QJsonObject feed{{QStringLiteral("version"), version}, {QStringLiteral("url"), url}};
    if (!notes.isEmpty())
        feed.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(feed).toJson(QJsonDocument::Indented);
}

} // namespace Release
