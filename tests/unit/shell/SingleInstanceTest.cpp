#include "shell/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToOpenItsSettings)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    QSignalSpy requested(&first, &SingleInstance::settingsRequested);

    SingleInstance second(folder);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.askRunningToOpenSettings(5000));
    EXPECT_TRUE(requested.wait(5000));
    EXPECT_EQ(requested.count(), 1);
}

TEST(SingleInstanceTest, ASocketLeftByADeadInstanceDoesNotBlockTheNextStart)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    SingleInstance instance(folder);
    {
        QFile stale(instance.socketPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(instance.claim());
    QSignalSpy requested(&instance, &SingleInstance::settingsRequested);
    SingleInstance later(folder);
    EXPECT_TRUE(later.askRunningToOpenSettings(5000));
    EXPECT_TRUE(requested.wait(5000));
}

// Writes `parts` to the instance's socket one at a time, as a caller of our own might, until the
// instance hangs up.
void sendInParts(const QString& socketPath, const std::vector<QByteArray>& parts)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const QByteArray& part : parts) {
        if (::send(socket, part.constData(), size_t(part.size()), MSG_NOSIGNAL) != part.size())
            break;        // the instance hung up: it is done with this caller
        QTest::qWait(30); // each part arrives on its own
    }
    ::close(socket);
}

// After `scrivlo update --yes`, the running instance is asked to relaunch, and only that.
TEST(SingleInstanceTest, AnUpdateFromTheCommandLineAsksTheRunningOneToRelaunch)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    QSignalSpy relaunch(&first, &SingleInstance::relaunchRequested);
    QSignalSpy settings(&first, &SingleInstance::settingsRequested);

    SingleInstance updater(folder);
    EXPECT_TRUE(updater.askRunningToRelaunch());
    EXPECT_TRUE(relaunch.wait(5000));
    QTest::qWait(50); // room for a request that should not come
    EXPECT_EQ(relaunch.count(), 1);
    EXPECT_EQ(settings.count(), 0);

    SingleInstance none(TestEnvironment::freshSocketFolder(QStringLiteral("empty")));
    EXPECT_FALSE(none.askRunningToRelaunch(300));
}

TEST(SingleInstanceTest, OnlyTheWholeRequestOpensTheSettings)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.claim());
    QSignalSpy requested(&instance, &SingleInstance::settingsRequested);
    const struct {
        std::vector<QByteArray> parts;
        int opened;
    } cases[] = {
        {{"open-", "settings\n"}, 1},
        {{"open-settings\n", "open-settings\n"}, 1}, // one request per caller
        {{"open-settings"}, 0},                      // hung up before the end of the line
        {{"close-settings\n"}, 0},
        {{"open-settings \n"}, 0},
        {{QByteArray(40, 'x'), QByteArray(40, 'x'), "open-settings\n"}, 0}, // too long to be a request
        {{}, 0},
    };
    for (const auto& c : cases) {
        requested.clear();
        sendInParts(instance.socketPath(), c.parts);
        // The last caller shows the instance still answers after this one.
        SingleInstance later(folder);
        ASSERT_TRUE(later.askRunningToOpenSettings(2000));
        const QDeadlineTimer deadline(5000);
        while (requested.count() < c.opened + 1 && !deadline.hasExpired())
            QTest::qWait(10);
        QTest::qWait(50); // room for a request that should not come
        EXPECT_EQ(requested.count(), c.opened + 1) << c.parts.size();
    }
}

TEST(SingleInstanceTest, ProgramsWithTheirOwnSettingsFilesAreSeparate)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    SingleInstance first(folder, QStringLiteral("/home/a/.config/Scrivlo/Scrivlo.conf"));
    SingleInstance other(folder, QStringLiteral("/tmp/test/config/Scrivlo/Scrivlo.conf"));
    EXPECT_TRUE(first.claim());
    EXPECT_TRUE(other.claim());
}

TEST(SingleInstanceTest, AFolderWithoutRoomForTheLockStillLetsTheProgramRun)
{
    EXPECT_TRUE(SingleInstance(QStringLiteral("/nonexistent/scrivlo-runtime")).claim());
}

TEST(SingleInstanceTest, ARelaunchWaitsForTheOldInstanceToGo)
{
    const QString folder = TestEnvironment::freshSocketFolder(QStringLiteral("runtime"));
    auto old = std::make_unique<SingleInstance>(folder);
    ASSERT_TRUE(old->claim());
    SingleInstance stillThere(folder);
    EXPECT_FALSE(stillThere.claim(200)); // an old instance that stays is not taken over

    std::atomic_bool claimed = false;
    std::unique_ptr<QThread> starting(
        QThread::create([&] { claimed = SingleInstance(folder).claim(60000); }));
    starting->start();
    old.reset(); // the old program exits while the new one starts
    starting->wait();
    EXPECT_TRUE(claimed);
}

TEST(SingleInstanceTest, NobodyAnswersWhenNoneRuns)
{
    SingleInstance alone(TestEnvironment::freshSocketFolder(QStringLiteral("runtime")));
    EXPECT_FALSE(alone.askRunningToOpenSettings(300));
}

} // namespace
