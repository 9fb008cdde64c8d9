// scrivlo-http: one HTTP transfer for the program, with libcurl, in a process of its own. It reads the
// request from standard input to its end and writes the answer's frames to standard output (see
// HttpWireFormat). It ends with the program: a transfer nobody waits for is not kept running.
// Started ahead as a spare (--wait-ms N), it ends unused, silently, when no request has begun to
// arrive within N ms.
// Plain C++ without Qt: a process started for every transfer maps only libcurl and what it needs.

#include "core/CoreDumps.h"
#include "core/Descriptors.h"
#include "core/HelperHandshake.h"
#include "service/CurlTransfer.h"
#include "service/HttpWireFormat.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::string readAll(int fd)
{
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, std::size_t(n));
    }
}

// False when `waitMs` passed without a byte of the request (or its end) on `fd`.
bool requestComes(int fd, int waitMs)
{
    pollfd wait{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&wait, 1, waitMs)) < 0 && errno == EINTR) {
    }
    return ready != 0;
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
    prepareCurl(); // before the request comes, for a helper started ahead
    if (argc == 4 && std::strcmp(argv[2], "--wait-ms") == 0 &&
        !requestComes(STDIN_FILENO, std::atoi(argv[3])))
        return 0;

    const std::optional<HttpWire::WireRequest> request = HttpWire::readRequest(readAll(STDIN_FILENO));
    if (!request) {
        const HttpWire::WireOutcome damaged{HttpWire::WireResult::transportError, 0,
                                            "the HTTP helper got a damaged request"};
        Descriptors::writeAll(STDOUT_FILENO, HttpWire::writeEndFrame(damaged));
        return 2;
    }
    bool listening = true;
    const HttpWire::WireOutcome outcome = performCurl(*request, [&](long status, std::string_view piece) {
        listening = Descriptors::writeAll(STDOUT_FILENO, HttpWire::writeBodyFrame(int32_t(status), piece));
        return listening;
    });
    if (!listening)
        return 1;
    return Descriptors::writeAll(STDOUT_FILENO, HttpWire::writeEndFrame(outcome)) ? 0 : 1;
}
