// Installing updates from a loopback server: what is refused leaves the installed program exactly
// as it was, what is accepted replaces it completely, and the relaunch starts the new program.
#include "UpdateFixture.h"

#include "service/RewriteError.h"
#include "support/TestEnvironment.h"
#include "update/BundleSignature.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

using namespace UpdateFixture;

namespace {

const QString mismatch = QStringLiteral("update signature mismatch \u2014 refusing to install");
const QString unzipFailed = QStringLiteral("unzip failed");

// The description of what install() threw, or nothing when it succeeded.
std::optional<QString> installError(const QString& url, const QString& destination,
                                    const UpdateInstaller::FaultHook& fault = {})
{
    try {
        UpdateInstaller::install(url, destination, trustedSigner(), fault);
        return std::nullopt;
    } catch (const RewriteError& error) {
        return error.description();
    } catch (const TransportError& error) {
        return error.description();
    }
}

// A signed bundle, ready to be changed and zipped.
QString signedBundle(const QByteArray& tag = "new", const QString& name = QStringLiteral("Scrivlo.app"))
{
    const QString bundle = makeBundle(TestEnvironment::freshFolder(QStringLiteral("build")), name, tag);
    signBundle(bundle, team, trustedKey());
    return bundle;
}

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = TestEnvironment::freshFolder(QStringLiteral("tmp"));
        qputenv("TMPDIR", temp_.toUtf8());
        opt_ = TestEnvironment::freshFolder(QStringLiteral("opt"));
        installed_ = opt_ + QStringLiteral("/Scrivlo.app");
        makeBundle(opt_, QStringLiteral("Scrivlo.app"), "old");
        signBundle(installed_, team, trustedKey());
        before_ = snapshot(installed_);
        ASSERT_FALSE(before_.empty());
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    QString serve(const QByteArray& archive, int status = 200)
    {
        const QByteArray path = "/Scrivlo-" + QUuid::createUuid().toByteArray(QUuid::Id128) + ".zip";
        server_.put(path, archive, status);
        return server_.url(path);
    }

    void expectInstalledUntouched()
    {
        EXPECT_EQ(snapshot(installed_), before_);
        EXPECT_EQ(namesIn(opt_), QStringList{QStringLiteral("Scrivlo.app")}); // nothing left beside it
        EXPECT_EQ(runProgram(installed_), "old\n");
    }

    FileServer server_;
    QString temp_;
    QString opt_;
    QString installed_;
    std::string before_;
};

struct Refusal {
    const char* name;
    std::function<QByteArray()> archive;
    QString error;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class Refused : public UpdateInstall, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, LeavesTheInstalledProgramUntouched)
{
    const QString url = serve(GetParam().archive());
    EXPECT_EQ(installError(url, installed_), GetParam().error);
    expectInstalledUntouched();
}

std::vector<ZipEntry> entriesWith(const QString& bundle, std::vector<ZipEntry> extra)
{
    std::vector<ZipEntry> entries = entriesOf(bundle, "Scrivlo.app");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

const QString absoluteVictim = QDir::tempPath() + QStringLiteral("/scrivlo-absolute-entry-") +
                               QUuid::createUuid().toString(QUuid::Id128);

const Refusal refusals[] = {
    {"another_team",
     [] {
         const QString bundle = signedBundle();
         signBundle(bundle, QStringLiteral("OTHERTEAM1"), trustedKey());
         return zipOfBundle(bundle);
     },
     mismatch},
    {"another_key_with_the_right_team",
     [] {
         const QString bundle = signedBundle();
         signBundle(bundle, team, otherKey());
         return zipOfBundle(bundle);
     },
     mismatch},
    {"file_changed_after_signing",
     [] {
         const QString bundle = signedBundle();
         QFile library(bundle + QStringLiteral("/lib/libscrivlo.so.1.2"));
         library.open(QIODevice::Append);
         library.write("patched");
         library.close();
         return zipOfBundle(bundle);
     },
     mismatch},
    {"mode_changed_after_signing",
     [] {
         const QString bundle = signedBundle();
         QFile(bundle + QStringLiteral("/share/scrivlo/notes.txt")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         return zipOfBundle(bundle);
     },
     mismatch},
    {"extra_file",
     [] {
         const QString bundle = signedBundle();
         QFile extra(bundle + QStringLiteral("/bin/helper"));
         extra.open(QIODevice::WriteOnly);
         return zipOfBundle(bundle);
     },
     mismatch},
    {"missing_file",
     [] {
         const QString bundle = signedBundle();
         QFile::remove(bundle + QStringLiteral("/share/scrivlo/notes.txt"));
         return zipOfBundle(bundle);
     },
     mismatch},
    {"unsigned",
     [] {
         return zipOfBundle(makeBundle(TestEnvironment::freshFolder(QStringLiteral("build")), QStringLiteral("Scrivlo.app"), "new"));
     },
     mismatch},
    {"damaged_signature_file",
     [] {
         const QString bundle = signedBundle();
         QFile signature(bundle + QStringLiteral("/CodeSignature"));
         signature.open(QIODevice::ReadWrite);
         QByteArray text = signature.readAll();
         text[40] = text[40] == 'A' ? 'B' : 'A';
         signature.seek(0);
         signature.write(text);
         signature.close();
         return zipOfBundle(bundle);
     },
     mismatch},
    {"signed_link_out_of_the_bundle",
     [] {
         // Even the key's holder cannot ship a link that leaves the bundle.
         const QString bundle = signedBundle();
         QFile::link(QStringLiteral("../../elsewhere"), bundle + QStringLiteral("/lib/outside"));
         QFile signature(bundle + QStringLiteral("/CodeSignature"));
         signature.open(QIODevice::ReadOnly);
         QByteArray manifest = BundleManifestFormat::parseSignatureFile(signature.readAll())->manifestText;
         manifest.replace("l 0777 - lib/libscrivlo.so.1 ", "l 0777 - lib/outside ../../elsewhere\nl 0777 - lib/libscrivlo.so.1 ");
         signManifestText(bundle, manifest, trustedKey());
         return zipOfBundle(bundle);
     },
     mismatch},
    {"link_leaving_the_work_folder",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/lib/passwd", ZipEntry::Kind::link, "/etc/passwd", 0777}}));
     },
     unzipFailed},
    {"link_climbing_out_of_the_work_folder",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/lib/up", ZipEntry::Kind::link, "../../../..", 0777}}));
     },
     unzipFailed},
    {"entry_written_through_a_link",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/alias", ZipEntry::Kind::link, "bin", 0777},
                                 {"Scrivlo.app/alias/other", ZipEntry::Kind::file, "x", 0755}}));
     },
     unzipFailed},
    {"entry_with_dot_dot",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/../../escaped", ZipEntry::Kind::file, "x", 0644}}));
     },
     unzipFailed},
    {"entry_with_absolute_path",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{absoluteVictim.toUtf8(), ZipEntry::Kind::file, "x", 0644}}));
     },
     unzipFailed},
    {"download_not_a_zip", [] { return QByteArray("<html><body>Not Found</body></html>"); },
     unzipFailed},
    {"bundle_nested_one_folder_deep",
     [] {
         std::vector<ZipEntry> entries{{"release/", ZipEntry::Kind::folder, {}, 0755}};
         for (ZipEntry entry : entriesOf(signedBundle(), "release/Scrivlo.app"))
             entries.push_back(entry);
         return zip(entries);
     },
     QStringLiteral("no app in update archive")},
};

INSTANTIATE_TEST_SUITE_P(UpdateInstall, Refused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST_F(UpdateInstall, NothingIsWrittenOutsideTheWorkFolder)
{
    const QString url = serve(zip(entriesWith(signedBundle(), {{absoluteVictim.toUtf8(), ZipEntry::Kind::file, "x", 0644},
                                                            {"../escaped", ZipEntry::Kind::file, "x", 0644}})));
    EXPECT_EQ(installError(url, installed_), unzipFailed);
    EXPECT_FALSE(QFileInfo::exists(absoluteVictim));
    EXPECT_FALSE(QFileInfo::exists(temp_ + QStringLiteral("/escaped")));
}

TEST_F(UpdateInstall, AnErrorPageInsteadOfTheArchiveIsNotUnpacked)
{
    EXPECT_EQ(installError(server_.url("/missing.zip"), installed_), unzipFailed);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, ADownloadThatFailsLeavesTheProgramUntouched)
{
    const auto error = installError(QStringLiteral("http://127.0.0.1:%1/Scrivlo.zip").arg(closedPort()), installed_);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("connect"), Qt::CaseInsensitive)) << error->toStdString();
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, ReplacesTheInstalledProgramCompletely)
{
    const QString bundle = signedBundle();
    const QString url = serve(zipOfBundle(bundle));
    EXPECT_EQ(installError(url, installed_), std::nullopt);
    EXPECT_EQ(snapshot(installed_), snapshot(bundle));
    EXPECT_EQ(namesIn(opt_), QStringList{QStringLiteral("Scrivlo.app")}); // the old one is gone
    EXPECT_EQ(runProgram(installed_), "new\n");
    EXPECT_EQ(UpdateInstaller::firstBundle(opt_), installed_);

    // The work folder: private, named by an upper-case UUID, kept with the download.
    const QStringList work = namesIn(temp_);
    ASSERT_EQ(work.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ScrivloUpdate-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(work[0])
                    .hasMatch())
        << work[0].toStdString();
    EXPECT_EQ(QFileInfo(temp_ + u'/' + work[0]).permissions() & 0x0077, QFile::Permissions());
    EXPECT_TRUE(QFileInfo::exists(temp_ + u'/' + work[0] + QStringLiteral("/update.zip")));
}

TEST_F(UpdateInstall, InstallsWhenNothingIsInstalledYet)
{
    const QString bundle = signedBundle();
    const QString destination = TestEnvironment::freshFolder(QStringLiteral("empty")) + QStringLiteral("/opt/Scrivlo.app");
    EXPECT_EQ(installError(serve(zipOfBundle(bundle)), destination), std::nullopt);
    EXPECT_EQ(snapshot(destination), snapshot(bundle));
    EXPECT_EQ(runProgram(destination), "new\n");
}

TEST_F(UpdateInstall, TheFirstBundleInListingOrderWins)
{
    // Listed in name order, whatever the archive's order.
    std::vector<ZipEntry> entries = entriesOf(signedBundle("second", QStringLiteral("Zeta.app")), "Zeta.app");
    for (const ZipEntry& entry : entriesOf(signedBundle("first", QStringLiteral("Alpha.app")), "Alpha.app"))
        entries.push_back(entry);
    entries.push_back({"Readme.txt", ZipEntry::Kind::file, "read me", 0644});
    EXPECT_EQ(installError(serve(zip(entries)), installed_), std::nullopt);
    EXPECT_EQ(runProgram(installed_), "first\n");
}

TEST_F(UpdateInstall, ACopyThatFailsHalfWayLeavesTheOldProgram)
{
    int files = 0;
    const auto diskFull = [&files](const char* step) {
        if (std::string(step) == "copy" && ++files == 2)
            throw RewriteError::badResponse(QStringLiteral("No space left on device"));
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, diskFull), QStringLiteral("No space left on device"));
    EXPECT_EQ(files, 2);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, TheOldProgramComesBackWhenTheNewOneCannotTakeItsPlace)
{
    const auto swapFails = [](const char* step) {
        if (std::string(step) == "swap")
            throw RewriteError::badResponse(QStringLiteral("Device or resource busy"));
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, swapFails), QStringLiteral("Device or resource busy"));
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, TeamIdOnlyForBundlesThatVerify)
{
    UpdateTrust::setForTesting(trustedSigner());
    EXPECT_EQ(UpdateChecker::teamID(installed_), team);
    const QString other = signedBundle();
    signBundle(other, QStringLiteral("OTHERTEAM1"), trustedKey());
    EXPECT_EQ(UpdateChecker::teamID(other), QStringLiteral("OTHERTEAM1"));
    signBundle(other, team, otherKey());
    EXPECT_EQ(UpdateChecker::teamID(other), std::nullopt);
    QFile::remove(other + QStringLiteral("/CodeSignature"));
    EXPECT_EQ(UpdateChecker::teamID(other), std::nullopt);
    EXPECT_EQ(UpdateChecker::teamID(opt_ + QStringLiteral("/missing.app")), std::nullopt);
}

TEST_F(UpdateInstall, RelaunchStartsTheInstalledProgramWithItsPathAsAnArgument)
{
    // A path that would run a command if it were pasted into the shell's text.
    const QString odd = TestEnvironment::freshFolder(QStringLiteral("relaunch")) + QStringLiteral("/it's \"$(touch pwned)\" ; x");
    const QString destination = odd + QStringLiteral("/Scrivlo.app");
    makeBundle(odd, QStringLiteral("Scrivlo.app"), "relaunched");
    const QString marker = TestEnvironment::freshFolder(QStringLiteral("marker")) + QStringLiteral("/marker");
    qputenv("SCRIVLO_TEST_MARKER", marker.toUtf8());
    UpdateInstaller::relaunch(destination);
    EXPECT_TRUE(waitForFile(marker, "relaunched\n", 20000));
    qunsetenv("SCRIVLO_TEST_MARKER");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

struct ToolRun {
    int status;
    QByteArray out;
    QByteArray err;
};

ToolRun runReleaseTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(SCRIVLO_RELEASE_BINARY), arguments);
    tool.waitForFinished(60000);
    return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

TEST_F(UpdateInstall, WhatTheReleaseToolMakesInstalls)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("release"));
    const QString keyFile = work + QStringLiteral("/key.pem");
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(trustedKey().privatePem);
    key.close();
    const QString bundle = makeBundle(work, QStringLiteral("Scrivlo.app"), "released");
    const std::string built = snapshot(bundle);

    const ToolRun made = runReleaseTool({QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"), team,
                                         QStringLiteral("--version"), QStringLiteral("0.3.0"), QStringLiteral("--base-url"),
                                         server_.url("/releases"), QStringLiteral("--notes"), QStringLiteral("Quicker."),
                                         QStringLiteral("--output"), work + QStringLiteral("/out"), bundle});
    ASSERT_EQ(made.status, 0) << made.err.constData();
    EXPECT_EQ(snapshot(bundle), built); // the built bundle itself is left as it was

    QFile feedFile(work + QStringLiteral("/out/version.json"));
    ASSERT_TRUE(feedFile.open(QIODevice::ReadOnly));
    const QJsonObject feed = QJsonDocument::fromJson(feedFile.readAll()).object();
    EXPECT_EQ(feed.value(QStringLiteral("version")).toString(), QStringLiteral("0.3.0"));
    EXPECT_EQ(feed.value(QStringLiteral("notes")).toString(), QStringLiteral("Quicker."));
    const QString url = feed.value(QStringLiteral("url")).toString();
    EXPECT_EQ(url, server_.url("/releases/Scrivlo-0.3.0.zip"));
    QFile archive(work + QStringLiteral("/out/Scrivlo-0.3.0.zip"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    server_.put("/releases/Scrivlo-0.3.0.zip", archive.readAll());

    EXPECT_EQ(installError(url, installed_), std::nullopt);
    EXPECT_EQ(runProgram(installed_), "released\n");

    const ToolRun printed = runReleaseTool({QStringLiteral("public-key"), keyFile});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, trustedKey().publicKey.toBase64() + '\n');

    QFile::link(QStringLiteral("../../etc"), bundle + QStringLiteral("/lib/etc"));
    const ToolRun refused = runReleaseTool({QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"),
                                            team, QStringLiteral("--version"), QStringLiteral("0.3.1"),
                                            QStringLiteral("--base-url"), server_.url("/releases"), bundle});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("link leaves the bundle: lib/etc")) << refused.err.constData();
}

} // namespace
