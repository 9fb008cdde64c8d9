// Installing updates from a loopback server: what is refused leaves the installed program exactly
// as it was, what is accepted replaces it completely, and the relaunch starts the new program.
#include "UpdateFixture.h"

#include "core/Libexec.h"
#include "core/UserError.h"
#include "support/TestEnvironment.h"
#include "update/BundleSignature.h"
#include "update/UpdateArchive.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateUnpacker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace UpdateFixture;

namespace {

const QString mismatch = QStringLiteral("update signature mismatch \u2014 refusing to install");
const QString unzipFailed = QStringLiteral("unzip failed");

// The description of what install() threw, or nothing when it succeeded.
std::optional<QString> installError(const QString& url, const QString& destination,
                                    const UpdateInstaller::FaultHook& fault = {},
                                    const QString& version = releaseVersion)
{
    try {
        UpdateInstaller::install(url, version, destination, trustedSigner(), fault);
        return std::nullopt;
    } catch (const UserError& error) {
        return error.description();
    }
}

// A signed bundle, ready to be changed and zipped.
QString signedBundle(const QByteArray& tag = "new", const QString& name = QStringLiteral("Scrivlo.app"),
                     const QString& version = releaseVersion)
{
    const QString bundle = makeBundle(TestEnvironment::freshFolder(QStringLiteral("build")), name, tag);
    signBundle(bundle, team, trustedKey(), version);
    return bundle;
}

QString refusing(const QString& why)
{
    return why + QStringLiteral(" \u2014 refusing to install");
}

const QStringList installedAlone{QStringLiteral(".Scrivlo.app.lock"), QStringLiteral("Scrivlo.app")};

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
    void TearDown() override
    {
        qunsetenv("TMPDIR");
        UpdateTransfer::setLimitsForTesting(std::nullopt);
    }

    QString serve(const QByteArray& archive, int status = 200)
    {
        const QByteArray path = "/Scrivlo-" + QUuid::createUuid().toByteArray(QUuid::Id128) + ".zip";
        server_.put(path, archive, status);
        return server_.url(path);
    }

    void expectInstalledUntouched()
    {
        EXPECT_EQ(snapshot(installed_), before_);
        EXPECT_EQ(namesIn(opt_), installedAlone); // nothing left beside it but the install lock
        EXPECT_EQ(runProgram(installed_), "old\n");
        expectNoWorkFolder();
    }
    void expectNoWorkFolder() { EXPECT_EQ(namesIn(temp_), QStringList()); }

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
    QString announced = releaseVersion; // the version the feed said the archive holds
    QString url;                        // instead of the loopback server's
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class Refused : public UpdateInstall, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, LeavesTheInstalledProgramUntouched)
{
    const QString url = GetParam().url.isEmpty() ? serve(GetParam().archive()) : GetParam().url;
    EXPECT_EQ(installError(url, installed_, {}, GetParam().announced), GetParam().error);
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
     mismatch,
     releaseVersion,
     {}},
    {"another_key_with_the_right_team",
     [] {
         const QString bundle = signedBundle();
         signBundle(bundle, team, otherKey());
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"file_changed_after_signing",
     [] {
         const QString bundle = signedBundle();
         QFile library(bundle + QStringLiteral("/lib/libscrivlo.so.1.2"));
         library.open(QIODevice::Append);
         library.write("patched");
         library.close();
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"mode_changed_after_signing",
     [] {
         const QString bundle = signedBundle();
         QFile(bundle + QStringLiteral("/share/scrivlo/notes.txt"))
             .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"link_retargeted_after_signing",
     [] {
         const QString bundle = signedBundle();
         const QString link = bundle + QStringLiteral("/lib/libscrivlo.so.1");
         QFile::remove(link);
         QFile::link(QStringLiteral("../share/scrivlo/notes.txt"), link); // still inside the bundle
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"extra_file",
     [] {
         const QString bundle = signedBundle();
         QFile extra(bundle + QStringLiteral("/bin/helper"));
         extra.open(QIODevice::WriteOnly);
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"missing_file",
     [] {
         const QString bundle = signedBundle();
         QFile::remove(bundle + QStringLiteral("/share/scrivlo/notes.txt"));
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"unsigned",
     [] {
         return zipOfBundle(makeBundle(TestEnvironment::freshFolder(QStringLiteral("build")),
                                       QStringLiteral("Scrivlo.app"), "new"));
     },
     mismatch,
     releaseVersion,
     {}},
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
     mismatch,
     releaseVersion,
     {}},
    {"signed_link_out_of_the_bundle",
     [] {
         // Even the key's holder cannot ship a link that leaves the bundle.
         const QString bundle = signedBundle();
         QFile::link(QStringLiteral("../../elsewhere"), bundle + QStringLiteral("/lib/outside"));
         QFile signature(bundle + QStringLiteral("/CodeSignature"));
         signature.open(QIODevice::ReadOnly);
         QByteArray manifest = BundleManifestFormat::parseSignatureFile(signature.readAll())->manifestText;
         manifest.replace("l 0777 - lib/libscrivlo.so.1 ",
                          "l 0777 - lib/outside ../../elsewhere\nl 0777 - lib/libscrivlo.so.1 ");
         signManifestText(bundle, manifest, trustedKey());
         return zipOfBundle(bundle);
     },
     mismatch,
     releaseVersion,
     {}},
    {"link_leaving_the_work_folder",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/lib/passwd", ZipEntry::Kind::link, "/etc/passwd", 0777}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
    {"link_climbing_out_of_the_work_folder",
     [] {
         return zip(entriesWith(signedBundle(),
                                {{"Scrivlo.app/lib/up", ZipEntry::Kind::link, "../../../..", 0777}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
    {"entry_written_through_a_link",
     [] {
         return zip(
             entriesWith(signedBundle(), {{"Scrivlo.app/alias", ZipEntry::Kind::link, "bin", 0777},
                                          {"Scrivlo.app/alias/other", ZipEntry::Kind::file, "x", 0755}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
    {"entry_with_dot_dot",
     [] {
         return zip(
             entriesWith(signedBundle(), {{"Scrivlo.app/../../escaped", ZipEntry::Kind::file, "x", 0644}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
    {"entry_with_absolute_path",
     [] {
         return zip(
             entriesWith(signedBundle(), {{absoluteVictim.toUtf8(), ZipEntry::Kind::file, "x", 0644}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
    {"download_not_a_zip",
     [] { return QByteArray("<html><body>Not Found</body></html>"); },
     unzipFailed,
     releaseVersion,
     {}},
    {"bundle_nested_one_folder_deep",
     [] {
         std::vector<ZipEntry> entries{{"release/", ZipEntry::Kind::folder, {}, 0755}};
         for (ZipEntry entry : entriesOf(signedBundle(), "release/Scrivlo.app"))
             entries.push_back(entry);
         return zip(entries);
     },
     QStringLiteral("no app in update archive"),
     releaseVersion,
     {}},
    {"older_signed_version",
     [] { return zipOfBundle(signedBundle("new", QStringLiteral("Scrivlo.app"), QStringLiteral("0.0.1"))); },
     refusing(QStringLiteral("the update is version 0.0.1, not newer than the running ") +
              QStringLiteral(SCRIVLO_VERSION)),
     QStringLiteral("0.0.1"),
     {}},
    {"signed_version_not_the_announced_one",
     [] { return zipOfBundle(signedBundle("new", QStringLiteral("Scrivlo.app"), QStringLiteral("0.0.1"))); },
     refusing(QStringLiteral("the update is version 0.0.1, not the announced 9.0.0")),
     QStringLiteral("9.0.0"),
     {}},
    {"same_version_as_running",
     [] {
         return zipOfBundle(
             signedBundle("new", QStringLiteral("Scrivlo.app"), QStringLiteral(SCRIVLO_VERSION)));
     },
     refusing(QStringLiteral("the update is version ") + QStringLiteral(SCRIVLO_VERSION) +
              QStringLiteral(", not newer than the running ") + QStringLiteral(SCRIVLO_VERSION)),
     QStringLiteral(SCRIVLO_VERSION),
     {}},
    {"another_bundle_signed_with_the_same_key",
     [] {
         const QString bundle = signedBundle();
         signBundle(bundle, team, trustedKey(), releaseVersion, QStringLiteral("app.scrivlo.Helper"));
         return zipOfBundle(bundle);
     },
     refusing(QStringLiteral("the update is not Scrivlo")),
     releaseVersion,
     {}},
    {"manifest_that_names_no_bundle",
     [] {
         const QString bundle = signedBundle();
         signBundle(bundle, team, trustedKey(), {}, {});
         return zipOfBundle(bundle);
     },
     refusing(QStringLiteral("the update is not Scrivlo")),
     releaseVersion,
     {}},
    {"http_archive_url_to_another_host", [] { return QByteArray(); },
     QStringLiteral("the update archive must come over https"), releaseVersion,
     QStringLiteral("http://updates.scrivlo.app/Scrivlo-0.2.0.zip")},
    {"archive_url_of_another_scheme", [] { return QByteArray(); },
     QStringLiteral("the update archive must come over https"), releaseVersion,
     QStringLiteral("file:///tmp/Scrivlo-0.2.0.zip")},
    {"file_larger_than_a_bundle_can_need",
     [] {
         return zip(
             entriesWith(signedBundle(), {{"Scrivlo.app/padding", ZipEntry::Kind::file,
                                           QByteArray(UpdateArchive::maxUnpackedBytes + 1, '\0'), 0644}}));
     },
     unzipFailed,
     releaseVersion,
     {}},
};

INSTANTIATE_TEST_SUITE_P(UpdateInstall, Refused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(UpdateInstall, NothingIsWrittenOutsideTheWorkFolder)
{
    const QString url =
        serve(zip(entriesWith(signedBundle(), {{absoluteVictim.toUtf8(), ZipEntry::Kind::file, "x", 0644},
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

TEST_F(UpdateInstall, AnUnpackerKilledOnceItUnpackedEverythingInstallsNothing)
{
    // The real helper, killed as it exits: a whole, signed bundle waits in the work folder.
    const QString helper =
        TestEnvironment::freshFolder(QStringLiteral("helper")) + QStringLiteral("/scrivlo-unpack");
    QFile script(helper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n\"$0.real\" \"$@\" || exit\n[ \"$2\" = size ] || kill -KILL $$\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(
        QFile::link(Libexec::path(QStringLiteral("scrivlo-unpack")), helper + QStringLiteral(".real")));
    UpdateUnpacker::setHelperForTesting(helper);
    const auto restore = qScopeGuard([] { UpdateUnpacker::setHelperForTesting({}); });
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_),
              QStringLiteral("the update unpacker crashed or was killed"));
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, ADownloadThatFailsLeavesTheProgramUntouched)
{
    const auto error =
        installError(QStringLiteral("http://127.0.0.1:%1/Scrivlo.zip").arg(closedPort()), installed_);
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
    EXPECT_EQ(namesIn(opt_), installedAlone); // the old one is gone
    EXPECT_EQ(runProgram(installed_), "new\n");
    EXPECT_EQ(UpdateInstaller::firstBundle(opt_), installed_);
    expectNoWorkFolder(); // removed once the install is over
}

// A program that runs from the installed bundle while it is replaced keeps its tree (its helpers,
// its libraries) until it has exited; the next start or install removes it then.
TEST_F(UpdateInstall, TheReplacedBundleStaysWhileAProgramRunsFromIt)
{
    // Holds the program as a running one does (Libexec::holdRunningBuild).
    const int running = ::open(QFile::encodeName(installed_ + QStringLiteral("/bin/scrivlo")).constData(),
                               O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_SH), 0);
    const QString bundle = signedBundle();
    EXPECT_EQ(installError(serve(zipOfBundle(bundle)), installed_), std::nullopt);
    EXPECT_EQ(runProgram(installed_), "new\n");

    const QStringList names = namesIn(opt_);
    ASSERT_EQ(names.size(), 3) << names.join(u' ').toStdString();
    EXPECT_EQ((QStringList{names[0], names[2]}), installedAlone);
    EXPECT_TRUE(names[1].startsWith(QStringLiteral(".Scrivlo.app.retired-"))) << names[1].toStdString();
    const QString retired = opt_ + u'/' + names[1];
    EXPECT_EQ(snapshot(retired), before_);
    EXPECT_EQ(runProgram(retired), "old\n");

    UpdateInstaller::recover(installed_); // still running: it stays
    EXPECT_EQ(namesIn(opt_), names);
    ::close(running);
    UpdateInstaller::recover(installed_);
    EXPECT_EQ(namesIn(opt_), installedAlone);
}

TEST_F(UpdateInstall, TheWorkFolderIsPrivateWhileItIsUsed)
{
    QStringList work;
    const auto look = [&](const char* step) {
        if (std::string(step) == "unpack")
            work = namesIn(temp_);
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, look), std::nullopt);
    ASSERT_EQ(work.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^ScrivloUpdate-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(work[0])
            .hasMatch())
        << work[0].toStdString();
    expectNoWorkFolder();
}

TEST_F(UpdateInstall, TheInstalledTopFolderHasAFixedModeWhateverTheArchiveSays)
{
    const QString bundle = signedBundle();
    std::vector<ZipEntry> entries = entriesOf(bundle, "Scrivlo.app");
    ASSERT_EQ(entries.front().path, "Scrivlo.app/");
    entries.front().mode = 0777; // unsigned: the manifest lists what is below the top
    EXPECT_EQ(installError(serve(zip(entries)), installed_), std::nullopt);
    EXPECT_EQ(QFileInfo(installed_).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(snapshot(installed_), snapshot(bundle));
}

TEST_F(UpdateInstall, InstallsWhenNothingIsInstalledYet)
{
    const QString bundle = signedBundle();
    const QString destination =
        TestEnvironment::freshFolder(QStringLiteral("empty")) + QStringLiteral("/opt/Scrivlo.app");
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
            throw UserError(QStringLiteral("No space left on device"));
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, diskFull),
              QStringLiteral("No space left on device"));
    EXPECT_EQ(files, 2);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, TheOldProgramComesBackWhenTheNewOneCannotTakeItsPlace)
{
    const auto swapFails = [](const char* step) {
        if (std::string(step) == "swap")
            throw UserError(QStringLiteral("Device or resource busy"));
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, swapFails),
              QStringLiteral("Device or resource busy"));
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, WithoutAnExchangeTheOldProgramComesBackWhenTheSecondRenameFails)
{
    const auto secondRenameFails = [](const char* step) {
        if (std::string(step) == "exchange")
            throw UpdateInstaller::ExchangeRefused{};
        if (std::string(step) == "moved-aside")
            throw UserError(QStringLiteral("Device or resource busy"));
    };
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_, secondRenameFails),
              QStringLiteral("Device or resource busy"));
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, WithoutAnExchangeTwoRenamesInstall)
{
    const QString bundle = signedBundle();
    const auto noExchange = [](const char* step) {
        if (std::string(step) == "exchange")
            throw UpdateInstaller::ExchangeRefused{};
    };
    EXPECT_EQ(installError(serve(zipOfBundle(bundle)), installed_, noExchange), std::nullopt);
    EXPECT_EQ(snapshot(installed_), snapshot(bundle));
    EXPECT_EQ(namesIn(opt_), installedAlone);
}

struct Death {
    const char* name;
    const char* step;
    bool exchange;
    QByteArray runsAfterRecovery;
};

void PrintTo(const Death& death, std::ostream* out)
{
    *out << death.name;
}

class DiesHalfWay : public UpdateInstall, public ::testing::WithParamInterface<Death> {};

// The installer runs in a child that is killed at the step; what the next start finds it restores.
TEST_P(DiesHalfWay, TheNextStartHasAWorkingProgram)
{
    const QString url = serve(zipOfBundle(signedBundle()));
    QProcess child;
    QStringList arguments{url,
                          releaseVersion,
                          installed_,
                          team,
                          QString::fromLatin1(trustedKey().publicKey.toBase64()),
                          QString::fromLatin1(GetParam().step)};
    if (!GetParam().exchange)
        arguments << QStringLiteral("no-exchange");
    child.start(QStringLiteral(SCRIVLO_INSTALL_CHILD), arguments);
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().constData();

    UpdateInstaller::recover(installed_);
    EXPECT_EQ(namesIn(opt_), installedAlone);
    EXPECT_EQ(runProgram(installed_), GetParam().runsAfterRecovery);
    if (GetParam().runsAfterRecovery == "old\n") {
        EXPECT_EQ(snapshot(installed_), before_);
    }
}

const Death deaths[] = {
    {"between_the_two_renames", "moved-aside", false, "old\n"},
    {"after_the_two_renames", "swapped", false, "new\n"},
    {"after_the_exchange", "swapped", true, "new\n"},
    {"while_copying", "copy", true, "old\n"},
};

INSTANTIATE_TEST_SUITE_P(UpdateInstall, DiesHalfWay, ::testing::ValuesIn(deaths),
                         [](const ::testing::TestParamInfo<Death>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(UpdateInstall, AnInstallRestoresWhatADeathLeftBeforeItStarts)
{
    // The state a death between the renames leaves: the old program aside, the new one half there.
    const QString aside = opt_ + QStringLiteral("/.Scrivlo.app.previous-1");
    ASSERT_TRUE(QDir().rename(installed_, aside));
    makeBundle(opt_, QStringLiteral(".Scrivlo.app.incoming-1"), "half");
    makeBundle(opt_, QStringLiteral(".Scrivlo.app.incoming-2"), "older half");
    EXPECT_EQ(installError(QStringLiteral("http://127.0.0.1:%1/Scrivlo.zip").arg(closedPort()), installed_)
                  .has_value(),
              true);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, TwoCopiesAsideAreNotGuessedBetween)
{
    const QString first = opt_ + QStringLiteral("/.Scrivlo.app.previous-1");
    ASSERT_TRUE(QDir().rename(installed_, first));
    makeBundle(opt_, QStringLiteral(".Scrivlo.app.previous-2"), "other");
    UpdateInstaller::recover(installed_);
    EXPECT_FALSE(QFileInfo::exists(installed_));
    EXPECT_EQ(namesIn(opt_), QStringList{QStringLiteral(".Scrivlo.app.lock")});
}

TEST_F(UpdateInstall, OneInstallAtATime)
{
    const QString lockFile = opt_ + QStringLiteral("/.Scrivlo.app.lock");
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(installError(serve(zipOfBundle(signedBundle())), installed_),
              QStringLiteral("another update of Scrivlo is being installed"));
    ::close(fd);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, TheFreeSpaceCheckRefusesWhatDoesNotFit)
{
    EXPECT_NO_THROW(UpdateInstaller::ensureRoom(temp_, 1));
    try {
        UpdateInstaller::ensureRoom(temp_, qint64(1) << 60);
        ADD_FAILURE() << "an exabyte fits";
    } catch (const UserError& error) {
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("not enough free space in ") + temp_))
            << error.description().toStdString();
    }
}

TEST_F(UpdateInstall, DeclaredSizesAreCheckedBeforeAnythingIsUnpacked)
{
    bool unpacked = false;
    const auto watch = [&](const char* step) { unpacked = unpacked || std::string(step) == "unpack"; };
    const QString url =
        serve(zip(entriesWith(signedBundle(), {{"Scrivlo.app/padding", ZipEntry::Kind::file,
                                                QByteArray(UpdateArchive::maxUnpackedBytes, '\0'), 0644}})));
    EXPECT_EQ(installError(url, installed_, watch), unzipFailed);
    EXPECT_FALSE(unpacked);
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, ATricklingServerEndsAtTheDeadline)
{
    UpdateTransfer::setLimitsForTesting(TransferLimits{2, 0, 0});
    server_.putResponse("/trickle.zip", trickleOf("application/zip", 'P'));
    EXPECT_EQ(installError(server_.url("/trickle.zip"), installed_),
              QStringLiteral("update download: took longer than 2 seconds"));
    expectInstalledUntouched();
}

TEST_F(UpdateInstall, ATricklingServerFallsBelowTheMinimumRate)
{
    UpdateTransfer::setLimitsForTesting(TransferLimits{3600, 1000, 1});
    server_.putResponse("/trickle.zip", trickleOf("application/zip", 'P'));
    EXPECT_EQ(installError(server_.url("/trickle.zip"), installed_),
              QStringLiteral("update download: slower than 1000 bytes a second"));
    expectInstalledUntouched();
}

struct Destination {
    const char* name;
    std::function<QString(const QString& opt)> make; // the destination, made in `opt`
    QString error;
};

void PrintTo(const Destination& destination, std::ostream* out)
{
    *out << destination.name;
}

class RefusedDestination : public UpdateInstall, public ::testing::WithParamInterface<Destination> {};

// Whatever the install path holds, if it is not a Scrivlo bundle of ours it is left byte for byte.
TEST_P(RefusedDestination, IsLeftAsItWas)
{
    const QByteArray home = qgetenv("HOME");
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
    const QString destination = GetParam().make(opt_);
    const QString parent = QFileInfo(destination).absolutePath();
    const std::string held = snapshot(parent);
    const auto error = installError(serve(zipOfBundle(signedBundle())), destination);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(GetParam().error)) << error->toStdString();
    QFile::remove(parent + u'/' + u'.' + QFileInfo(destination).fileName() + QStringLiteral(".lock"));
    EXPECT_EQ(snapshot(parent), held);
    expectNoWorkFolder();
}

QString documents(const QString& opt)
{
    const QString folder = opt + QStringLiteral("/Documents");
    QDir().mkpath(folder + QStringLiteral("/letters"));
    QFile file(folder + QStringLiteral("/letters/bank.txt"));
    file.open(QIODevice::WriteOnly);
    file.write("account 1234\n");
    return folder;
}

const QString notABundle = QStringLiteral("refusing to replace ");

const Destination destinations[] = {
    {"a_folder_of_documents", documents, notABundle},
    {"a_file",
     [](const QString& opt) {
         QFile file(opt + QStringLiteral("/Scrivlo.txt"));
         file.open(QIODevice::WriteOnly);
         file.write("mine");
         return file.fileName();
     },
     notABundle},
    {"a_link_to_a_scrivlo_bundle",
     [](const QString& opt) {
         QFile::link(opt + QStringLiteral("/Scrivlo.app"), opt + QStringLiteral("/Link.app"));
         return opt + QStringLiteral("/Link.app");
     },
     notABundle},
    {"a_bundle_of_another_team",
     [](const QString& opt) {
         const QString bundle = makeBundle(opt, QStringLiteral("Other.app"), "other");
         signBundle(bundle, QStringLiteral("OTHERTEAM1"), trustedKey());
         return bundle;
     },
     notABundle},
    {"a_bundle_signed_with_another_key",
     [](const QString& opt) {
         const QString bundle = makeBundle(opt, QStringLiteral("Other.app"), "other");
         signBundle(bundle, team, otherKey());
         return bundle;
     },
     notABundle},
    {"another_bundle_of_the_team",
     [](const QString& opt) {
         const QString bundle = makeBundle(opt, QStringLiteral("Helper.app"), "helper");
         signBundle(bundle, team, trustedKey(), releaseVersion, QStringLiteral("app.scrivlo.Helper"));
         return bundle;
     },
     notABundle},
    {"a_scrivlo_bundle_changed_since_it_was_signed",
     [](const QString& opt) {
         QFile notes(opt + QStringLiteral("/Scrivlo.app/share/scrivlo/notes.txt"));
         notes.open(QIODevice::Append);
         notes.write("my own notes\n");
         return opt + QStringLiteral("/Scrivlo.app");
     },
     notABundle},
    {"the_home_folder_even_when_it_verifies",
     [](const QString& opt) {
         const QString home = opt + QStringLiteral("/home");
         makeBundle(opt, QStringLiteral("home"), "home");
         signBundle(home, team, trustedKey());
         qputenv("HOME", home.toUtf8());
         return home;
     },
     QStringLiteral("refusing to install over ")},
};

INSTANTIATE_TEST_SUITE_P(UpdateInstall, RefusedDestination, ::testing::ValuesIn(destinations),
                         [](const ::testing::TestParamInfo<Destination>& param) {
                             return std::string(param.param.name);
                         });

TEST(UpdateInstallPaths, NeverTheHomeFolderOrASystemFolder)
{
    const QString home = QDir::homePath();
    for (const QString& path :
         {home, QFileInfo(home).absolutePath(), QStringLiteral("/"), QStringLiteral("/usr"),
          QStringLiteral("/usr/local/Scrivlo.app"), QStringLiteral("/etc"),
          QStringLiteral("/usr/../etc/Scrivlo.app"), QStringLiteral("/opt"), QStringLiteral("/var"),
          QStringLiteral("/tmp"), QStringLiteral("/home")})
        EXPECT_TRUE(UpdateInstaller::isForbiddenDestination(path)) << path.toStdString();
    for (const QString& path :
         {home + QStringLiteral("/.local/opt/Scrivlo.app"), QStringLiteral("/opt/Scrivlo.app")})
        EXPECT_FALSE(UpdateInstaller::isForbiddenDestination(path)) << path.toStdString();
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
    const QString odd = TestEnvironment::freshFolder(QStringLiteral("relaunch")) +
                        QStringLiteral("/it's \"$(touch pwned)\" ; x");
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

// The fake bundles' program says it is `bundleVersion`.
ToolRun runReleaseTool(const QStringList& arguments, const QString& bundleVersion = QStringLiteral("0.3.0"))
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIVLO_TEST_BUNDLE_VERSION"), bundleVersion);
    tool.setProcessEnvironment(env);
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

    const ToolRun made = runReleaseTool(
        {QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"), team,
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

    EXPECT_EQ(installError(url, installed_, {}, QStringLiteral("0.3.0")), std::nullopt);
    EXPECT_EQ(runProgram(installed_), "released\n");

    const ToolRun printed = runReleaseTool({QStringLiteral("public-key"), keyFile});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, trustedKey().publicKey.toBase64() + '\n');

    QFile::link(QStringLiteral("../../etc"), bundle + QStringLiteral("/lib/etc"));
    const ToolRun refused =
        runReleaseTool({QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"),
                        team, QStringLiteral("--version"), QStringLiteral("0.3.1"),
                        QStringLiteral("--base-url"), server_.url("/releases"), bundle},
                       QStringLiteral("0.3.1"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("link leaves the bundle: lib/etc")) << refused.err.constData();
    QFile::remove(bundle + QStringLiteral("/lib/etc"));

    // Archives are fetched over https only, so the tool refuses to announce any other.
    const ToolRun plain =
        runReleaseTool({QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"),
                        team, QStringLiteral("--version"), QStringLiteral("0.3.1"),
                        QStringLiteral("--base-url"), QStringLiteral("http://updates.scrivlo.app/releases"),
                        QStringLiteral("--output"), work + QStringLiteral("/plain"), bundle});
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(plain.err.contains("the base URL must be https")) << plain.err.constData();
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/plain/version.json")));
}

// A bundle signed as another version than its program says would install and then offer the
// signed version forever: the tool refuses it.
TEST_F(UpdateInstall, TheReleaseToolRefusesAVersionTheProgramDoesNotHave)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("release"));
    const QString keyFile = work + QStringLiteral("/key.pem");
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(trustedKey().privatePem);
    key.close();
    const QString bundle = makeBundle(work, QStringLiteral("Scrivlo.app"), "released");
    const ToolRun made = runReleaseTool(
        {QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"), team,
         QStringLiteral("--version"), QStringLiteral("0.3.0"), QStringLiteral("--base-url"),
         server_.url("/releases"), QStringLiteral("--output"), work + QStringLiteral("/out"), bundle},
        QStringLiteral("0.2.0"));
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err,
              "scrivlo-release: the bundle's program is version 0.2.0, not 0.3.0: build it with that "
              "version (project(... VERSION ...) in CMakeLists.txt) or sign it as 0.2.0\n");
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/out")));
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/CodeSignature")));
}

TEST_F(UpdateInstall, TheReleaseToolSignsWhatTheBundleIsAndItsVersion)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("release"));
    const QString keyFile = work + QStringLiteral("/key.pem");
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(trustedKey().privatePem);
    key.close();
    const QString bundle = makeBundle(work, QStringLiteral("Scrivlo.app"), "released");
    const ToolRun made =
        runReleaseTool({QStringLiteral("sign"), QStringLiteral("--key"), keyFile, QStringLiteral("--team"),
                        team, QStringLiteral("--version"), QStringLiteral("0.3.0"),
                        QStringLiteral("--base-url"), QStringLiteral("https://updates.scrivlo.app/releases"),
                        QStringLiteral("--output"), work + QStringLiteral("/out"), bundle});
    ASSERT_EQ(made.status, 0) << made.err.constData();
    QFile archive(work + QStringLiteral("/out/Scrivlo-0.3.0.zip"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    server_.put("/Scrivlo-0.3.0.zip", archive.readAll());
    // Replayed under another version, the same signed archive is refused.
    EXPECT_EQ(installError(server_.url("/Scrivlo-0.3.0.zip"), installed_, {}, QStringLiteral("9.0.0")),
              refusing(QStringLiteral("the update is version 0.3.0, not the announced 9.0.0")));
    expectInstalledUntouched();
}

} // namespace
