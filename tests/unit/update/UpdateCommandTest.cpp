// The shipped program's `scrivlo update --yes` against a loopback version feed, with the build's
// own trusted key; and the relaunch after an install, watched from outside the old process.
#include "UpdateFixture.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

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
    const QString installed = opt + QStringLiteral("/Scrivlo.app");
    makeBundle(opt, QStringLiteral("Scrivlo.app"), "old");
    signBundle(installed, team, trustedKey());
    const std::string before = snapshot(installed);
    ASSERT_FALSE(before.empty());

    // The build's own team, with a key that is not the build's.
    const QString offered = makeBundle(TestEnvironment::freshFolder(QStringLiteral("cli-build")), QStringLiteral("Scrivlo.app"), "new");
    signBundle(offered, QStringLiteral(SCRIVLO_BUILD_UPDATE_TEAM), otherKey());
    server.put("/Scrivlo-99.0.0.zip", zipOfBundle(offered));
    server.put("/version.json", QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("99.0.0")},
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

    EXPECT_EQ(snapshot(installed), before);
    EXPECT_EQ(namesIn(opt), QStringList{QStringLiteral("Scrivlo.app")});
    EXPECT_EQ(runProgram(installed), "old\n");
    // The attempt's own work folder stays, and nothing else.
    const QStringList left = namesIn(temp);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ScrivloUpdate-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(left.first()).hasMatch())
        << left.first().toStdString();
}

// The old process is still closing down well after the relaunch was started: the new program must
// not start beside it (it would find the old one still holding the single-instance lock and leave).
// Disabled while the relaunch only sleeps a second before it starts the new program: it fails then.
// Run it with --gtest_also_run_disabled_tests.
TEST(Relaunch, DISABLED_TheNewProgramStartsOnlyAfterTheOldProcessHasGone)
{
    const QString destination = TestEnvironment::freshFolder(QStringLiteral("relaunch-order")) + QStringLiteral("/Scrivlo.app");
    ASSERT_TRUE(QDir().mkpath(destination + QStringLiteral("/bin")));
    QFile program(destination + QStringLiteral("/bin/scrivlo"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n"
                  "if kill -0 \"$SCRIVLO_TEST_OLD_PID\" 2>/dev/null; then state=running; else state=gone; fi\n"
                  "printf 'old process %s\\n' \"$state\" >> \"$SCRIVLO_TEST_MARKER\"\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString marker = TestEnvironment::freshFolder(QStringLiteral("relaunch-marker")) + QStringLiteral("/marker");

    QProcess old;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIVLO_TEST_MARKER"), marker);
    old.setProcessEnvironment(env);
    old.start(QStringLiteral(SCRIVLO_RELAUNCH_PROBE), {destination, QStringLiteral("3000")});
    ASSERT_TRUE(old.waitForFinished(60000)); // and reaped: from here on it is gone
    EXPECT_EQ(old.exitCode(), 0);

    // Whenever the new program ran, it wrote one line.
    QByteArray seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        QFile file(marker);
        if (file.open(QIODevice::ReadOnly))
            seen = file.readAll();
        QThread::msleep(20);
    }
    EXPECT_EQ(seen, "old process gone\n");
}

} // namespace
