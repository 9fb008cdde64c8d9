#include "shell/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Connects to the instance's socket without blocking: -1 when its queue is full (or it is gone).
int connectQuietly(const QString& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::copy(path.begin(), path.end(), address.sun_path);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return socket;
    ::close(socket);
    return -1;
}

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// True once the instance has hung up on `socket` (it reads the end of the stream).
bool hungUp(int socket)
{
    pollfd ready{socket, POLLIN, 0};
    char byte;
    return ::poll(&ready, 1, 0) == 1 && ::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(SingleInstanceTest, SilentCallersAreFewAtOnceAndDroppedSoAnswersStillCome)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("runtime"));
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.claim());
    QSignalSpy requested(&instance, &SingleInstance::settingsRequested);

    // Callers that connect and never say anything, as many as the queue takes and more.
    const int before = openDescriptors();
    std::vector<int> silent;
    for (int i = 0; i < 48; ++i) {
        QTest::qWait(5); // the instance takes what it will
        if (const int socket = connectQuietly(instance.socketPath()); socket >= 0)
            silent.push_back(socket);
    }
    ASSERT_GT(silent.size(), size_t(SingleInstance::maxCallers));
    // (Fewer once the first have had their second, on a slow machine.)
    const int held = openDescriptors() - before - int(silent.size());
    EXPECT_LE(held, SingleInstance::maxCallers);
    EXPECT_GT(held, 0);

    // A later start asks (from a thread of its own: its connection waits in the queue) and is
    // answered, and every silent caller is hung up on.
    std::atomic_bool asked = false;
    std::unique_ptr<QThread> later(
        QThread::create([&] { asked = SingleInstance(folder).askRunningToOpenSettings(60000); }));
    later->start();
    EXPECT_TRUE(TestEnvironment::processEventsUntil([&] { return requested.count() == 1; }, 60000));
    later->wait();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(TestEnvironment::processEventsUntil(
        [&] { return std::all_of(silent.begin(), silent.end(), hungUp); }, 60000));
    for (const int socket : silent)
        ::close(socket);
}

// Without a runtime folder, the lock and socket go into $TMPDIR/scrivlo-UID only when that is a
// folder of this user's that no one else may enter.
struct FallbackCase {
    const char* name;
    std::function<bool(const QString& fallback, const QString& elsewhere)> plant; // false: cannot here
    QString problem; // empty when the folder is used; FALLBACK stands for its path
};

void PrintTo(const FallbackCase& fallback, std::ostream* out)
{
    *out << fallback.name;
}

class FallbackFolder : public ::testing::TestWithParam<FallbackCase> {
protected:
    void SetUp() override
    {
        runtime_ = qgetenv("XDG_RUNTIME_DIR");
        tmp_ = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", runtime_);
        qputenv("TMPDIR", tmp_);
    }
    QByteArray runtime_;
    QByteArray tmp_;
};

TEST_P(FallbackFolder, IsUsedOnlyWhenPrivate)
{
    const QString tmp = TestEnvironment::freshFolder(QStringLiteral("tmp"));
    const QString elsewhere = TestEnvironment::freshFolder(QStringLiteral("elsewhere"));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const QString fallback = tmp + QStringLiteral("/scrivlo-%1").arg(getuid());
    if (!GetParam().plant(fallback, elsewhere))
        GTEST_SKIP() << "needs root";
    struct stat planted {};
    ::lstat(QFile::encodeName(fallback).constData(), &planted);
    TestEnvironment::clearLog();

    const QString folder = SingleInstance::defaultFolder();
    SingleInstance instance(folder);
    EXPECT_TRUE(instance.claim()); // guarded or not, the program runs

    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &after), 0);
    if (GetParam().problem.isEmpty()) {
        EXPECT_EQ(folder.toStdString(), fallback.toStdString());
        EXPECT_EQ(after.st_mode, mode_t(S_IFDIR | 0700));
        EXPECT_EQ(TestEnvironment::readLog().toStdString(), "");
        EXPECT_TRUE(QFile::exists(instance.socketPath()));
    } else {
        QString problem = GetParam().problem;
        problem.replace(QStringLiteral("FALLBACK"), fallback);
        EXPECT_EQ(folder.toStdString(), "");
        EXPECT_EQ(instance.socketPath().toStdString(), "");
        EXPECT_EQ(after.st_mode, planted.st_mode); // left as it was found
        const QString log = TestEnvironment::readLog();
        EXPECT_EQ(
            log.section(u' ', 2), // after the date and the time
            QStringLiteral("single instance: refusing %1: %2; running without the single-instance guard\n")
                .arg(fallback, problem));
    }
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    struct stat target {};
    ::stat(QFile::encodeName(elsewhere).constData(), &target);
    EXPECT_EQ(target.st_mode, mode_t(S_IFDIR | 0755)) << "a folder a link leads to is not changed";
}

bool makeFolder(const QString& path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

const FallbackCase fallbackCases[] = {
    {"missing", [](const QString&, const QString&) { return true; }, {}},
    {"private", [](const QString& fallback, const QString&) { return makeFolder(fallback, 0700); }, {}},
    {"a_link",
     [](const QString& fallback, const QString& elsewhere) { return QFile::link(elsewhere, fallback); },
     QStringLiteral("FALLBACK is a link")},
    {"a_link_to_nowhere",
     [](const QString& fallback, const QString& elsewhere) {
         return QFile::link(elsewhere + QStringLiteral("/none"), fallback);
     },
     QStringLiteral("FALLBACK is a link")},
    {"open_to_others", [](const QString& fallback, const QString&) { return makeFolder(fallback, 0755); },
     QStringLiteral("FALLBACK is open to other users (mode 0755)")},
    {"a_file",
     [](const QString& fallback, const QString&) { return TestEnvironment::writeFile(fallback, "x"); },
     QStringLiteral("FALLBACK is not a folder")},
    {"another_users",
     [](const QString& fallback, const QString&) {
         return getuid() == 0 && makeFolder(fallback, 0700) &&
                ::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0;
     },
     QStringLiteral("FALLBACK belongs to another user (uid 65534)")},
};

INSTANTIATE_TEST_SUITE_P(SingleInstance, FallbackFolder, ::testing::ValuesIn(fallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
