// The program's side of the HTTP helper process, against helpers that misbehave. The helper itself
// is exercised by every other test of the service, over a loopback server.
#include "service/HttpTransfer.h"
#include "core/ChildProcess.h"
#include "core/HelperWire.h"
#include "core/Libexec.h"
#include "service/HttpWire.h"
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Misbehaviour {
    const char* name;
    const char* script; // null: no such program
    QString error;
    QByteArray body;        // what reached the caller before the failure
    QByteArray frames = {}; // written after the script, byte by byte
};

// A shell command that writes `bytes` exactly.
QByteArray printfOf(const QByteArray& bytes)
{
    QByteArray command = "printf '";
    for (const char c : bytes)
        command += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return command + '\'';
}

class HttpTransferTest : public ::testing::TestWithParam<Misbehaviour> {
protected:
    void TearDown() override { setHttpHelperForTesting({}); }
    QTemporaryDir folder;
};

TEST_P(HttpTransferTest, AHelperThatFailsIsAnErrorNeverAnAnswer)
{
    const Misbehaviour& helper = GetParam();
    const QString program = folder.filePath(QStringLiteral("scrivlo-http"));
    if (helper.script) {
        const QByteArray frames = helper.frames.isEmpty() ? QByteArray() : "; " + printfOf(helper.frames);
        // A fake of this build answers after the handshake, as the real helper does.
        const QByteArray handshake = QByteArray(helper.name).startsWith("OtherBuild")
                                         ? QByteArray()
                                         : "[ \"$1\" = --wire=2 ] || exit 86; printf 'scrivlo-wire 2\\n'; ";
        ASSERT_TRUE(TestEnvironment::writeFile(
            program, QByteArray("#!/bin/sh\n") + handshake + helper.script + frames + '\n',
            TestEnvironment::executable));
    }
    setHttpHelperForTesting(program);

    QByteArray body;
    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:9/");
    const HttpOutcome outcome = performHttp(request, [&](long status, QByteArrayView piece) {
        EXPECT_EQ(status, 200);
        body += piece;
        return true;
    });
    EXPECT_EQ(outcome.result, HttpOutcome::Result::transportError);
    EXPECT_EQ(outcome.error, QString(helper.error).replace(QStringLiteral("PROGRAM"), program));
    EXPECT_EQ(body, helper.body);
}

// A body frame: its length, 'B', the status (200), then the piece "hi".
#define BODY_FRAME "printf '\\000\\000\\000\\007B\\000\\000\\000\\310hi'"

const QString otherBuild =
    QStringLiteral("The HTTP helper PROGRAM belongs to another build of Scrivlo (it was "
                   "updated while this one runs): restart Scrivlo");

INSTANTIATE_TEST_SUITE_P(
    Helpers, HttpTransferTest,
    ::testing::Values(
        // A package upgrade under a running program: helpers of another build are never read.
        Misbehaviour{"OtherBuildSpeaksAnotherVersion",
                     "cat >/dev/null; printf 'scrivlo-wire 1\\n'; " BODY_FRAME,
                     otherBuild,
                     {}},
        Misbehaviour{"OtherBuildBeforeTheHandshake", "cat >/dev/null; " BODY_FRAME, otherBuild, {}},
        Misbehaviour{
            "OtherBuildRefusesOurVersion", "echo 'speaks wire version 3' >&2; exit 86", otherBuild, {}},
        Misbehaviour{
            "Missing", nullptr, QStringLiteral("cannot start PROGRAM: No such file or directory"), {}},
        Misbehaviour{"ExitsAtOnce",
                     "exit 3",
                     QStringLiteral("the HTTP helper stopped without an answer (exit status 3)"),
                     {}},
        Misbehaviour{"Killed",
                     "cat >/dev/null; kill -9 $$",
                     QStringLiteral("the HTTP helper stopped without an answer (killed by signal 9)"),
                     {}},
        Misbehaviour{"AnswersGarbage",
                     "cat >/dev/null; printf 'no frames at all'",
                     QStringLiteral("the HTTP helper answered garbage"),
                     {}},
        Misbehaviour{"EndsAfterAPieceWithoutItsOutcome", "cat >/dev/null; " BODY_FRAME,
                     QStringLiteral("the HTTP helper stopped without an answer (exit status 0)"), "hi"},
        Misbehaviour{"EndsInsideAFrame", "cat >/dev/null; " BODY_FRAME "; printf '\\000\\000\\000\\007Bxx'",
                     QStringLiteral("the HTTP helper stopped without an answer (exit status 0)"), "hi"},
        // Only the program stops a transfer: a helper that claims it did has lost the answer's end.
        Misbehaviour{
            "SaysItStopped", "cat >/dev/null", QStringLiteral("the HTTP helper answered garbage"), "hi",
            HttpWire::bodyFrame(200, "hi") + HttpWire::endFrame({HttpOutcome::Result::stopped, 200, {}})},
        // Its error text reaches the user and the log as one short line of printable characters.
        Misbehaviour{"SaysTooMuch",
                     "cat >/dev/null",
                     QStringLiteral(" [31mred 12:00:00.000 forged line  ") + QString(300 - 35, u'x') +
                         u'\u2026',
                     {},
                     HttpWire::endFrame({HttpOutcome::Result::transportError, 0,
                                         QStringLiteral("\x1b[31mred\n12:00:00.000 forged line\r\u2028") +
                                             QString(100000, u'x')})}),
    [](const ::testing::TestParamInfo<Misbehaviour>& helper) { return std::string(helper.param.name); });

// The helper started ahead for the next transfer. Each helper here notes its process id when it
// starts and answers with it, so that a test sees which one served.
class SpareHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A body frame of 12 bytes: 'B', the status (200), the process id in 7 digits; then the end.
        ASSERT_TRUE(TestEnvironment::writeFile(
            program,
            "#!/bin/sh\n[ \"$1\" = --wire=2 ] || exit 86\necho $$ >>'" + QFile::encodeName(started) +
                "'\nprintf 'scrivlo-wire 2\\n'\ncat >/dev/null\nprintf "
                "'\\000\\000\\000\\014B\\000\\000\\000\\310%07d' $$\n"
                "printf '\\000\\000\\000\\012E\\000\\000\\000\\000\\310\\000\\000\\000\\000'\n",
            TestEnvironment::executable));
        setHttpHelperForTesting(program);
    }
    void TearDown() override { setHttpHelperForTesting({}); }

    // The process id of the helper that served.
    int transfer()
    {
        QByteArray body;
        HttpRequest request;
        request.url = QStringLiteral("http://127.0.0.1:9/");
        const HttpOutcome outcome = performHttp(request, [&](long, QByteArrayView piece) {
            body += piece;
            return true;
        });
        EXPECT_EQ(outcome.result, HttpOutcome::Result::completed) << outcome.error.toStdString();
        return body.toInt();
    }

    // The helpers started so far, once there are `count` of them.
    QList<int> helpersStarted(int count)
    {
        QList<int> pids;
        for (int i = 0; i < 500 && pids.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QFile file(started);
            pids.clear();
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (!line.isEmpty())
                        pids << line.toInt();
        }
        EXPECT_EQ(pids.size(), count);
        return pids;
    }

    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("scrivlo-http"));
    const QString started = folder.filePath(QStringLiteral("started"));
};

TEST_F(SpareHelperTest, TheHelperStartedAheadServesTheNextTransfer)
{
    const int first = transfer();
    const QList<int> spare = helpersStarted(2);
    EXPECT_EQ(spare.value(0), first);
    EXPECT_EQ(transfer(), spare.value(1));
    EXPECT_EQ(helpersStarted(3).first(2), spare); // and the next one is started ahead again
}

TEST_F(SpareHelperTest, OneThatEndedIsNotTaken)
{
    transfer();
    const int spare = helpersStarted(2).value(1);
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    // Gone, but not reaped: only its parent may, and it does when it finds it ended.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(spare), &info, WEXITED | WNOWAIT), 0);
    const int served = transfer();
    // Served by one started for it, then one more started ahead.
    EXPECT_EQ(served, helpersStarted(4).value(2));
}

TEST_F(SpareHelperTest, OneThatWaitedLongIsNotTaken)
{
    transfer();
    const int spare = helpersStarted(2).value(1);
    // Taken only while younger than 3 s: never as it is about to end unused (after 5 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const int served = transfer();
    EXPECT_NE(served, spare);
    EXPECT_EQ(served, helpersStarted(4).value(2));
}

// The installed helper, started ahead, ends on its own when no request comes.
TEST(HttpHelper, StartedAheadItEndsUnusedWhenNoRequestComes)
{
    const QString helper = Libexec::path(QStringLiteral("scrivlo-http"));
    ASSERT_FALSE(helper.isEmpty());
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ChildProcess child;
    ASSERT_EQ(
        child.start({QFile::encodeName(helper), HelperWire::argument(HttpWire::version), "--wait-ms", "200"},
                    {ends[1], ends[1], -1}),
        0);
    ::close(ends[1]);
    std::optional<int> status;
    for (int i = 0; i < 1000 && !status; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = child.reap(false);
    }
    child.kill(); // unless it ended: a helper that waits for ever fails here instead of hanging
    QByteArray said;
    char bytes[64];
    for (ssize_t n; (n = ::read(ends[0], bytes, sizeof bytes)) > 0;)
        said.append(bytes, n);
    ::close(ends[0]);
    ASSERT_TRUE(status) << "still waiting after 10 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(said,
              QByteArray::fromStdString(HelperWire::greeting(HttpWire::version))); // not a word of an answer
}

// A proxy from the environment never sees a request for a service on this computer, with its key;
// other hosts still go through it.
TEST(HttpHelper, ALoopbackServiceIsReachedPastTheProxy)
{
    ChatCompletionsServer service;
    service.setHandler(
        [](const ChatCompletionsServer::Request&) { return ChatCompletionsServer::raw("direct"); });
    ChatCompletionsServer proxy;
    proxy.setHandler(
        [](const ChatCompletionsServer::Request&) { return ChatCompletionsServer::raw("proxied"); });
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    const auto restore = qScopeGuard([] {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"})
            qunsetenv(name);
    });
    for (const char* name : {"no_proxy", "NO_PROXY"})
        qunsetenv(name);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"})
        qputenv(name, proxyUrl);

    const auto get = [](const QString& url) {
        HttpRequest request;
        request.url = url;
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer sk-or-secret"}};
        request.idleTimeoutSeconds = 20;
        QByteArray body;
        const HttpOutcome outcome = performHttp(request, [&](long, QByteArrayView piece) {
            body += piece;
            return true;
        });
        EXPECT_EQ(outcome.result, HttpOutcome::Result::completed) << outcome.error.toStdString();
        return body;
    };
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(get(QStringLiteral("http://%1:%2/api/v1/chat/completions").arg(host).arg(service.port())),
                  "direct");
    }
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_EQ(proxy.requests().size(), 0);
    // The proxy is honoured elsewhere: this name is not resolved here, the proxy gets it.
    EXPECT_EQ(get(QStringLiteral("http://scrivlo-proxy-check.invalid/x")), "proxied");
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0].path, "http://scrivlo-proxy-check.invalid/x");
}

// The real helper refuses a program that speaks another version, before it reads a request.
TEST(HttpHelper, RefusesAnotherWireVersion)
{
    QProcess helper;
    helper.start(Libexec::path(QStringLiteral("scrivlo-http")), {QStringLiteral("--wire=1")});
    ASSERT_TRUE(helper.waitForStarted());
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished());
    EXPECT_EQ(helper.exitCode(), HelperWire::mismatchStatus);
    EXPECT_EQ(helper.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(helper.readAllStandardError(),
              "scrivlo-http speaks wire version 2, which the program did not ask for: restart Scrivlo\n");
}

} // namespace
