// The programs that hold the service key or the user's text refuse core dumps and debuggers. A
// process that is not dumpable has its /proc entries owned by root: run as another user, the
// program's entries turn from that user's to root's once it has refused.
#include "core/CoreDumps.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

struct Owner {
    bool exists = false;
    uid_t uid = 0;
    QString program;
};

Owner ownerOf(pid_t pid)
{
    struct stat info {};
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    if (::stat((folder + "/status").constData(), &info) != 0)
        return {};
    return {true, info.st_uid, QFile::symLinkTarget(QString::fromLatin1(folder + "/exe"))};
}

// Starts `program` as nobody with a standard input that never ends, so it waits there, and says
// who owns its /proc entries once it runs the program (and has had ample time to refuse).
std::optional<uid_t> ownerWhileWaiting(const QString& program, const QList<QByteArray>& args)
{
    int input[2];
    if (::pipe(input) != 0)
        return std::nullopt;
    const QByteArray path = QFile::encodeName(program);
    std::vector<char*> argv{const_cast<char*>(path.constData())};
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[1]);
        if (::setgid(nobody) == 0 && ::setuid(nobody) == 0)
            ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    std::optional<uid_t> owner;
    // Generous waits, for a loaded machine: these bound how long a failure takes, nothing else.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool running = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const Owner now = ownerOf(pid);
        if (!now.exists)
            break;
        running = running || now.program == program;
        if (running) {
            owner = now.uid;
            if (now.uid == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::close(input[1]);
    ::waitpid(pid, nullptr, 0);
    return owner;
}

TEST(CoreDumps, RefusingMakesAProcessUndumpable)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool before = ::prctl(PR_GET_DUMPABLE) == 1;
        refuseCoreDumps();
        ::_exit(before && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CoreDumps, EveryProgramWithSecretsRefusesThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the programs as another user, which needs root";
    const QString bin = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    const struct {
        const char* name;
        QList<QByteArray> args;
    } programs[] = {
        {"scrivlo", {"rewrite"}},       // the program: the key, drafts and conversations
        {"scrivlo-http", {"--wire=2"}}, // a request: the key, the prompt
        {"scrivlo-keyring", {"--wire=3", "write", "openrouter"}}, // the key on its way to the keyring
    };
    for (const auto& p : programs) {
        const QString program = bin + u'/' + QLatin1String(p.name);
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << p.name;
        EXPECT_EQ(ownerWhileWaiting(program, p.args), std::optional<uid_t>(0)) << p.name;
    }
}

} // namespace
