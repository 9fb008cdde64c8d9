// The shipped program's `scrivlo update --yes` against a loopback version feed, with the build's
// own trusted key.
#include "UpdateFixture.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace UpdateFixture;

namespace {

struct CommandRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

TEST(UpdateCommand, ABundleSignedWithAnotherKeyIsRefusedAndNothingInstalledChanges)
{
    FileServer server;
    const QString opt = TestEnvironment::freshFolder(QStringLiteral("cli-opt"));
    // Nothing installed yet: an installed copy would have to verify with the build's own key,
    // which this test does not hold, so the offered bundle's signature is what decides.
    const QString installed = opt + QStringLiteral("/Scrivlo.app");

    // The build's own team, with a key that is not the build's.
    const QString offered = makeBundle(TestEnvironment::freshFolder(QStringLiteral("cli-build")),
                                       QStringLiteral("Scrivlo.app"), "new");
    signBundle(offered, QStringLiteral(SCRIVLO_BUILD_UPDATE_TEAM), otherKey());
    server.put("/Scrivlo-99.0.0.zip", zipOfBundle(offered));
    server.put("/version.json",
               QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("99.0.0")},
                                         {QStringLiteral("url"), server.url("/Scrivlo-99.0.0.zip")},
                                         {QStringLiteral("notes"), QStringLiteral("Signed elsewhere.")}})
                   .toJson());

    const QString home = TestEnvironment::freshFolder(QStringLiteral("cli-home"));
    const QString temp = TestEnvironment::freshFolder(QStringLiteral("cli-tmp"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("SCRIVLO_UPDATE_FEED"), server.url("/version.json"));
    env.insert(QStringLiteral("SCRIVLO_INSTALL_PATH"), installed);
    QProcess scrivlo;
    scrivlo.setProcessEnvironment(env);
    scrivlo.start(QStringLiteral(SCRIVLO_BINARY), {QStringLiteral("update"), QStringLiteral("--yes")});
    ASSERT_TRUE(scrivlo.waitForFinished(60000));
    const CommandRun run{scrivlo.exitCode(), scrivlo.readAllStandardOutput(), scrivlo.readAllStandardError()};

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.startsWith("Scrivlo 99.0.0 is available (running ")) << run.out.constData();
    EXPECT_EQ(run.err, "Update failed: update signature mismatch \u2014 refusing to install\n");
    bool downloaded = false;
    for (const auto& request : server.requests())
        downloaded = downloaded || request.path == "/Scrivlo-99.0.0.zip";
    EXPECT_TRUE(downloaded) << "refused for its signature, after the download";

    EXPECT_FALSE(QFileInfo::exists(installed));
    for (const QString& name : namesIn(opt))
        EXPECT_EQ(name, QStringLiteral(".Scrivlo.app.lock"))
            << "only the install lock is left beside the path";
    EXPECT_EQ(namesIn(temp), QStringList()) << "the attempt's work folder is gone";
}

} // namespace
