// scrivlo-http: one HTTP transfer for the program, with libcurl, in a process of its own. It reads the
// request from standard input to its end and writes the answer's frames to standard output (see
// HttpWire). It ends with the program: a transfer nobody waits for is not kept running.

#include "core/CoreDumps.h"
#include "core/Descriptors.h"
#include "core/HelperWire.h"
#include "service/CurlTransfer.h"
#include "service/HttpWire.h"

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    refuseCoreDumps();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) // the program went before the line above took effect
        return 1;
    std::signal(SIGPIPE, SIG_IGN); // a program that stopped listening shows as a failed write
    if (!HelperWire::acceptCaller(argc, argv, "scrivlo-http", HttpWire::version))
        return HelperWire::mismatchStatus;
    if (!Descriptors::writeAll(STDOUT_FILENO, HelperWire::greeting(HttpWire::version)))
        return 1;

    const std::optional<HttpRequest> request = HttpWire::decodeRequest(readAll(STDIN_FILENO));
    if (!request) {
        HttpOutcome damaged{HttpOutcome::Result::transportError, 0,
                            QStringLiteral("the HTTP helper got a damaged request")};
        Descriptors::writeAll(STDOUT_FILENO, HttpWire::endFrame(damaged));
        return 2;
    }
    bool listening = true;
    const HttpOutcome outcome = performCurl(*request, [&](long status, QByteArrayView piece) {
        listening = Descriptors::writeAll(STDOUT_FILENO, HttpWire::bodyFrame(status, piece));
        return listening;
    });
    if (!listening)
        return 1;
    return Descriptors::writeAll(STDOUT_FILENO, HttpWire::endFrame(outcome)) ? 0 : 1;
}
