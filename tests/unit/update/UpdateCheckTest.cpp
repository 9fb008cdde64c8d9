// Update checks against a loopback feed: outcomes and log lines, the dialogs on the main thread,
// the whole way from the offer to the relaunched program, and `scrivlo update`.
#include "UpdateFixture.h"

#include "core/AppSettings.h"
#include "platform/qt/QtMainQueue.h"
#include "shell/Commands.h"
#include "shell/UpdatePrompter.h"
#include "support/FakeBackground.h"
#include "support/TestEnvironment.h"
#include "update/UpdateChecker.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateTrust.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace UpdateFixture;

namespace {

const QString mismatch = QStringLiteral("update signature mismatch \u2014 refusing to install");

// What every update dialog adds below its text.
QString installedLine()
{
    return QStringLiteral("\n\nInstalled: Scrivlo ") + UpdateChecker::currentVersion();
}

QByteArray feed(const QString& version, const QString& url, const QString& notes = {})
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                     {QStringLiteral("url"), url},
                                     {QStringLiteral("notes"), notes}})
        .toJson();
}

QString jsonError(const QByteArray& body)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

bool logEndsWith(const QString& message)
{
    return TestEnvironment::readLog().endsWith(u' ' + message + u'\n');
}

QList<QMessageBox*> openDialogs()
{
    QList<QMessageBox*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QStringLiteral("scrivlo-update-dialog"))
            dialogs << box;
    return dialogs;
}

// Checks and installs on real threads, their dialogs through the Qt main loop; one pair for every
// test, as the periodic checks' timer keeps them.
QtMainQueue mainQueue;
FakeBackground background(FakeBackground::Mode::threads);

void check(bool userInitiated)
{
    UpdatePrompter::check(background, mainQueue, userInitiated);
}

// Every check and install has finished and what they posted to the main thread has run.
void settle()
{
    background.waitForAll();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

QMessageBox* waitForDialog(int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (const auto dialogs = openDialogs(); !dialogs.isEmpty())
            return dialogs.first();
    }
    return nullptr;
}

void click(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::clearLog();
        qputenv("TMPDIR", TestEnvironment::freshFolder(QStringLiteral("tmp")).toUtf8());
        qputenv("SCRIVLO_UPDATE_FEED", server_.url("/version.json").toUtf8());
        opt_ = TestEnvironment::freshFolder(QStringLiteral("opt"));
        installed_ = opt_ + QStringLiteral("/Scrivlo.app");
        makeBundle(opt_, QStringLiteral("Scrivlo.app"), "old");
        signBundle(installed_, team, trustedKey());
        before_ = snapshot(installed_);
        qputenv("SCRIVLO_INSTALL_PATH", installed_.toUtf8());
        UpdateTrust::setForTesting(trustedSigner());
    }

    void TearDown() override
    {
        settle();
        for (QMessageBox* box : openDialogs())
            box->close();
        QCoreApplication::processEvents();
        for (const char* name :
             {"TMPDIR", "SCRIVLO_UPDATE_FEED", "SCRIVLO_INSTALL_PATH", "SCRIVLO_TEST_MARKER"})
            qunsetenv(name);
        UpdateChecker::setProgramPathForTesting({});
        UpdateTransfer::setLimitsForTesting(std::nullopt);
        UpdateTransfer::resumeForTesting();
    }

    void serveFeed(const QByteArray& body, int status = 200) { server_.put("/version.json", body, status); }

    // A release of "0.2.0": the signed (or unsigned) bundle on the server and a feed pointing at it.
    QString serveRelease(bool sign = true, const QString& notes = QStringLiteral("Faster rewrites."))
    {
        const QString bundle = makeBundle(TestEnvironment::freshFolder(QStringLiteral("build")),
                                          QStringLiteral("Scrivlo.app"), "new");
        if (sign)
            signBundle(bundle, team, trustedKey());
        server_.put("/Scrivlo-0.2.0.zip", zipOfBundle(bundle));
        serveFeed(feed(QStringLiteral("0.2.0"), server_.url("/Scrivlo-0.2.0.zip"), notes));
        return bundle;
    }

    int archiveRequests() const
    {
        int count = 0;
        for (const auto& request : server_.requests())
            count += request.path == "/Scrivlo-0.2.0.zip";
        return count;
    }

    FileServer server_;
    QString opt_;
    QString installed_;
    std::string before_;
};

struct FeedCase {
    const char* name;
    QByteArray body;
    int status;
    CheckOutcome::Kind kind;
    QString log;
};

TEST_F(UpdateCheck, OutcomesAndLogLines)
{
    const QString running = UpdateChecker::currentVersion();
    const QByteArray html = "<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>";
    const QString url = QStringLiteral("https://updates.example/S.zip");
    const FeedCase cases[] = {
        {"newer", feed(QStringLiteral("0.2.0"), url), 200, CheckOutcome::Kind::updateAvailable,
         QStringLiteral("update available: 0.2.0 (running ") + running + u')'},
        {"equal", feed(running, url), 200, CheckOutcome::Kind::upToDate,
         QStringLiteral("update check: up to date (") + running + u')'},
        {"equal with more zeros", feed(running + QStringLiteral(".0"), url), 200,
         CheckOutcome::Kind::upToDate, QStringLiteral("update check: up to date (") + running + u')'},
        {"older", feed(QStringLiteral("0.0.9"), url), 200, CheckOutcome::Kind::upToDate,
         QStringLiteral("update check: up to date (") + running + u')'},
        {"numeric version", R"({"version":2,"url":"https://updates.example/S.zip"})", 200,
         CheckOutcome::Kind::failed, QStringLiteral("update check failed: bad version feed")},
        {"404 with an HTML page", html, 404, CheckOutcome::Kind::failed,
         QStringLiteral("update check failed: ") + jsonError(html)},
        {"a good feed behind an error status", feed(QStringLiteral("0.2.0"), url), 500,
         CheckOutcome::Kind::updateAvailable,
         QStringLiteral("update available: 0.2.0 (running ") + running + u')'},
    };
    for (const FeedCase& c : cases) {
        serveFeed(c.body, c.status);
        const CheckOutcome outcome = UpdateChecker::fetchOutcome();
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_TRUE(logEndsWith(c.log)) << c.name << ": " << TestEnvironment::readLog().toStdString();
    }
    const auto request = server_.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/version.json");
    EXPECT_EQ(request.headers.value("cache-control"), "no-cache");
}

TEST_F(UpdateCheck, TransportFailureIsLoggedWithItsDescription)
{
    qputenv("SCRIVLO_UPDATE_FEED",
            QStringLiteral("http://127.0.0.1:%1/version.json").arg(closedPort()).toUtf8());
    const CheckOutcome outcome = UpdateChecker::fetchOutcome();
    ASSERT_EQ(outcome.kind, CheckOutcome::Kind::failed);
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("connect"), Qt::CaseInsensitive))
        << outcome.error.toStdString();
    EXPECT_TRUE(logEndsWith(QStringLiteral("update check failed: ") + outcome.error));
}

TEST_F(UpdateCheck, BackgroundChecksStaySilentUnlessAnUpdateIsFound)
{
    serveFeed(feed(UpdateChecker::currentVersion(), QStringLiteral("https://updates.example/S.zip")));
    check(false);
    settle();
    EXPECT_TRUE(
        logEndsWith(QStringLiteral("update check: up to date (") + UpdateChecker::currentVersion() + u')'));
    serveFeed("<html></html>", 404);
    check(false);
    settle();
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral("update check failed: ")));
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(UpdateCheck, ChecksTheUserAskedForAlwaysEndInADialog)
{
    serveFeed(feed(UpdateChecker::currentVersion(), QStringLiteral("https://updates.example/S.zip")));
    check(true);
    QPointer<QMessageBox> box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("You're up to date"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Scrivlo ") + UpdateChecker::currentVersion() +
                                          QStringLiteral(" is the latest version."));
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_TRUE(box->isModal());
    box->close();
    QCoreApplication::processEvents();

    serveFeed(R"({"version":"9","url":7})");
    check(true);
    box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Update check failed"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("bad version feed") + installedLine());
}

TEST_F(UpdateCheck, LaterDoesNothing)
{
    serveRelease();
    check(false); // an update is offered even to a background check
    QMessageBox* box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Scrivlo 0.2.0 is available"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Faster rewrites.\n\nYou have Scrivlo ") +
                                          UpdateChecker::currentVersion() +
                                          QStringLiteral(". Install now and relaunch?"));
    ASSERT_EQ(box->buttons().size(), 3);
    ASSERT_TRUE(box->escapeButton());
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Later")); // Esc and closing the box wait
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Install && Relaunch"));
    EXPECT_TRUE(box->defaultButton()->shortcut().isEmpty()); // shown as "Install & Relaunch", no mnemonic
    click(box, QStringLiteral("Later"));
    settle();
    EXPECT_EQ(archiveRequests(), 0);
    EXPECT_EQ(snapshot(installed_), before_);
}

// A skipped version is not offered by the checks that run by themselves, only when the user asks;
// a newer one is offered again.
TEST_F(UpdateCheck, ASkippedVersionIsOfferedOnlyWhenAsked)
{
    TestEnvironment::freshSettings();
    const auto forget = qScopeGuard([] { TestEnvironment::freshSettings(); });
    serveRelease();
    check(false);
    QPointer<QMessageBox> box = waitForDialog();
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Skip This Version"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_EQ(AppSettings::shared().d().string(QStringLiteral("skippedUpdateVersion")),
              QStringLiteral("0.2.0"));
    check(false);
    settle();
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_TRUE(logEndsWith(QStringLiteral("update 0.2.0 skipped, as the user chose")));
    check(true);
    box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Scrivlo 0.2.0 is available"));
    click(box, QStringLiteral("Later"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the offer is gone
    serveFeed(feed(QStringLiteral("0.3.0"), server_.url("/Scrivlo-0.2.0.zip")));
    check(false);
    box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Scrivlo 0.3.0 is available"));
    click(box, QStringLiteral("Later"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(archiveRequests(), 0);
}

// With automatic checks off nothing asks the feed by itself; a check the user asks for still runs.
TEST_F(UpdateCheck, AutomaticChecksCanBeSwitchedOff)
{
    TestEnvironment::freshSettings();
    const auto forget = qScopeGuard([] { TestEnvironment::freshSettings(); });
    AppSettings::shared().d().setBool(QStringLiteral("automaticUpdateChecks"), false);
    serveRelease();
    UpdatePrompter::startPeriodicChecks(background, mainQueue);
    const auto stop = qScopeGuard([] { UpdatePrompter::stopPeriodicChecksForTesting(); });
    settle();
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_TRUE(logEndsWith(QStringLiteral("update check: automatic checks are off")));
    EXPECT_EQ(server_.requests().size(), 0);
    check(true);
    QMessageBox* offer = waitForDialog();
    ASSERT_TRUE(offer);
    click(offer, QStringLiteral("Later"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(UpdateCheck, InstallAndRelaunchStartsTheNewProgram)
{
    const QString bundle = serveRelease();
    const QString marker = TestEnvironment::freshFolder(QStringLiteral("marker")) + QStringLiteral("/marker");
    qputenv("SCRIVLO_TEST_MARKER", marker.toUtf8());
    check(true);
    QMessageBox* box = waitForDialog();
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Install && Relaunch"));
    EXPECT_TRUE(waitForFile(marker, "new\n", 30000)); // the relaunched program ran
    settle();
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral(" update installed, relaunching\n")));
    EXPECT_EQ(snapshot(installed_), snapshot(bundle));
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(UpdateCheck, AFailedInstallEndsInItsDialog)
{
    serveRelease(false);
    check(false);
    QMessageBox* offer = waitForDialog();
    ASSERT_TRUE(offer);
    click(offer, QStringLiteral("Install && Relaunch"));
    QCoreApplication::processEvents();
    QMessageBox* failed = waitForDialog();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), QStringLiteral("Update failed"));
    EXPECT_EQ(failed->informativeText(), mismatch + installedLine());
    EXPECT_TRUE(logEndsWith(QStringLiteral("update install failed: ") + mismatch));
    EXPECT_EQ(snapshot(installed_), before_);
}

TEST_F(UpdateCheck, PeriodicChecksStartAtOnceThenEverySixHours)
{
    serveFeed(feed(UpdateChecker::currentVersion(), QStringLiteral("https://updates.example/S.zip")));
    UpdatePrompter::startPeriodicChecks(background, mainQueue);
    const auto stop = qScopeGuard([] { UpdatePrompter::stopPeriodicChecksForTesting(); });
    settle();
    EXPECT_EQ(server_.requests().size(), 1);
    int timers = 0;
    for (QTimer* timer : QCoreApplication::instance()->findChildren<QTimer*>())
        timers += timer->isActive() && timer->interval() == 21600 * 1000 && !timer->isSingleShot();
    EXPECT_EQ(timers, 1);
}

struct Captured {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a command with its standard output and error in files.
Captured capture(const std::function<int()>& run)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("output"));
    const auto redirect = [&](int fd, const char* name) {
        std::fflush(nullptr);
        const int saved = ::dup(fd);
        const int file = ::open(QFile::encodeName(folder + u'/' + QLatin1String(name)).constData(),
                                O_WRONLY | O_CREAT, 0600);
        ::dup2(file, fd);
        ::close(file);
        return saved;
    };
    const int out = redirect(STDOUT_FILENO, "out");
    const int err = redirect(STDERR_FILENO, "err");
    Captured result;
    result.status = run();
    std::fflush(nullptr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    for (auto [name, target] : {std::pair{"out", &result.out}, std::pair{"err", &result.err}}) {
        QFile file(folder + u'/' + QLatin1String(name));
        file.open(QIODevice::ReadOnly);
        *target = file.readAll();
    }
    return result;
}

TEST_F(UpdateCheck, CommandLineChecksAndInstallsWithoutDialogs)
{
    const QByteArray running = UpdateChecker::currentVersion().toUtf8();
    serveFeed(feed(UpdateChecker::currentVersion(), QStringLiteral("https://updates.example/S.zip")));
    Captured upToDate = capture([] { return Commands::run(QStringLiteral("update"), {}); });
    EXPECT_EQ(upToDate.status, 0);
    EXPECT_EQ(upToDate.out, "Scrivlo " + running + " is the latest version.\n");

    serveFeed("{}");
    Captured badFeed =
        capture([] { return Commands::run(QStringLiteral("update"), {QStringLiteral("--yes")}); });
    EXPECT_EQ(badFeed.status, 1);
    EXPECT_EQ(badFeed.err, "Update check failed: bad version feed\n");

    EXPECT_EQ(
        capture([] { return Commands::run(QStringLiteral("update"), {QStringLiteral("--force")}); }).status,
        2);

    serveRelease(false);
    Captured offered = capture([] { return Commands::run(QStringLiteral("update"), {}); });
    EXPECT_EQ(offered.status, 0);
    EXPECT_TRUE(
        offered.out.startsWith("Scrivlo 0.2.0 is available (running " + running + ").\n\nFaster rewrites.\n"))
        << offered.out.constData();
    Captured refused =
        capture([] { return Commands::run(QStringLiteral("update"), {QStringLiteral("--yes")}); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Update failed: " + mismatch.toUtf8() + '\n');
    EXPECT_EQ(snapshot(installed_), before_);

    const QString bundle = serveRelease();
    Captured installed =
        capture([] { return Commands::run(QStringLiteral("update"), {QStringLiteral("--yes")}); });
    EXPECT_EQ(installed.status, 0) << installed.err.constData();
    EXPECT_EQ(installed.out.right(installed_.size() + 2), installed_.toUtf8() + ".\n");
    EXPECT_EQ(snapshot(installed_), snapshot(bundle));
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(UpdateCheck, FeedTextIsShownAsPlainText)
{
    serveRelease(true, QStringLiteral("<a href=\"https://evil.example/\">Click <b>here</b></a>"));
    check(false);
    QMessageBox* box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_FALSE(informative->openExternalLinks());
    EXPECT_TRUE(informative->text().startsWith(QStringLiteral("<a href=")));
}

TEST_F(UpdateCheck, OneOfferAtATime)
{
    serveRelease();
    check(false);
    ASSERT_TRUE(waitForDialog());
    check(false);
    check(true);
    settle();
    EXPECT_EQ(openDialogs().size(), 1);
}

TEST_F(UpdateCheck, APackagedProgramOffersThePackageManager)
{
    UpdateChecker::setProgramPathForTesting(QStringLiteral("/usr/bin/scrivlo"));
    serveRelease();
    check(false);
    QMessageBox* box = waitForDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Scrivlo 0.2.0 is available"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Faster rewrites.\n\nUpdate Scrivlo through your package manager.") +
                  installedLine());
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().first()->click();
    settle();

    Captured offered = capture([] { return Commands::run(QStringLiteral("update"), {}); });
    EXPECT_EQ(offered.status, 0);
    EXPECT_TRUE(offered.out.endsWith("Faster rewrites.\n\nUpdate Scrivlo through your package manager.\n"))
        << offered.out.constData();
    Captured refused =
        capture([] { return Commands::run(QStringLiteral("update"), {QStringLiteral("--yes")}); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Update Scrivlo through your package manager.\n");
    EXPECT_EQ(archiveRequests(), 0); // a packaged install never fetches, let alone writes, a bundle
    EXPECT_EQ(snapshot(installed_), before_);
}

TEST_F(UpdateCheck, TheCommandLinePrintsNoControlCharacters)
{
    serveFeed(feed(QStringLiteral("0.2.0"), server_.url("/Scrivlo-0.2.0.zip"),
                   QStringLiteral("Quicker\x1b]0;owned\x07\r\nline two")));
    Captured offered = capture([] { return Commands::run(QStringLiteral("update"), {}); });
    EXPECT_EQ(offered.status, 0);
    EXPECT_TRUE(offered.out.contains("\nQuicker]0;owned\nline two\n")) << offered.out.constData();
    EXPECT_FALSE(offered.out.contains('\x1b'));
    EXPECT_FALSE(offered.out.contains('\r'));
}

TEST_F(UpdateCheck, AFeedOverPlainHttpToAnotherHostIsRefused)
{
    qputenv("SCRIVLO_UPDATE_FEED", "http://updates.scrivlo.app/version.json");
    const CheckOutcome outcome = UpdateChecker::fetchOutcome();
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::failed);
    EXPECT_EQ(outcome.error, QStringLiteral("the version feed must come over https"));
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(UpdateCheck, ATricklingFeedEndsAtTheDeadline)
{
    UpdateTransfer::setLimitsForTesting(TransferLimits{2, 0, 0});
    server_.putResponse("/version.json", trickleOf("application/json", ' '));
    const CheckOutcome outcome = UpdateChecker::fetchOutcome();
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::failed);
    EXPECT_EQ(outcome.error, QStringLiteral("took longer than 2 seconds"));
}

TEST_F(UpdateCheck, AStalledCheckEndsWhenTheProgramQuits)
{
    ChatCompletionsServer::Response stalled;
    stalled.stall = true;
    server_.putResponse("/version.json", stalled);
    check(false);
    ASSERT_TRUE(server_.waitForRequests(1, 30000));
    UpdateTransfer::cancelAll(); // what quitting does
    settle();
    EXPECT_TRUE(logEndsWith(QStringLiteral("update check failed: cancelled")))
        << TestEnvironment::readLog().toStdString();
}

} // namespace
