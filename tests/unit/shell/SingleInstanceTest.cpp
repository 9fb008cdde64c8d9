#include "shell/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>

namespace {

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToOpenItsSettings)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("runtime"));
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
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("runtime"));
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

TEST(SingleInstanceTest, ProgramsWithTheirOwnSettingsFilesAreSeparate)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("runtime"));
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
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("runtime"));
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
    SingleInstance alone(TestEnvironment::freshFolder(QStringLiteral("runtime")));
    EXPECT_FALSE(alone.askRunningToOpenSettings(300));
}

} // namespace
