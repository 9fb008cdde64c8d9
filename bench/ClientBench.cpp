// Measures the chat-completions client against the loopback server:
//  - per-event overhead: from an event leaving the server to its onChunk call (median, p99),
//    for events paced 1 ms apart and for a burst;
//  - the first answer: from the call to the first onChunk, for a service that answers at once
//    (what a transfer costs before any byte of the network's: connecting, the request), with the
//    HTTP helper started ahead by the transfer before and without it;
//  - cancellation: from cancel() to the server seeing the connection closed;
//  - the HTTP helper's memory while it streams: PSS and USS (private clean + private dirty) from
//    its /proc/PID/smaps_rollup, once its first answer has arrived.
// Run: build/bin/client_bench (exits 1 when an answer never arrived, a cancelled connection was
// never seen closed or seen closed before the cancel, or no streaming helper was found: then
// nothing was measured).
#include "service/OpenRouterClient.h"
#include "support/ChatCompletionsServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Server = ChatCompletionsServer;

namespace {

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void report(const char* what, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    };
    std::printf("%-34s median of n=%zu: %.1f %s  p99 %.1f %s  max %.1f %s\n", what, values.size(), at(0.5),
                unit, at(0.99), unit, values.back(), unit);
}

void eventOverhead(Server& server, int events, int delayMs, const char* label)
{
    QStringList fragments;
    for (int i = 0; i < events; ++i)
        fragments << QStringLiteral("w%1 ").arg(i);
    Server::Response response = Server::streamed(fragments, delayMs);
    std::vector<Clock::time_point> sent(size_t(response.pieces.size()));
    response.written = [&](int piece) { sent[size_t(piece)] = Clock::now(); };
    server.enqueue(response);

    std::vector<Clock::time_point> received;
    received.reserve(size_t(events));
    // A draft long enough that the whole stream stays within the answer's bound.
    const QString draft(fragments.join(QString()).size(), QLatin1Char('d'));
    OpenRouterClient::stream(SuggestionKind::rewrite, draft, std::nullopt, QStringLiteral("m"),
                             [&](const QString&) { received.push_back(Clock::now()); });
    std::vector<double> latency;
    for (size_t i = 0; i < received.size(); ++i)
        latency.push_back(micros(received[i] - sent[i + 1])); // piece 0 is the comment line
    report(label, latency, "us");
}

// Runs 50 ms apart, as the program's requests come (its monitor polls every 100 ms): a call right
// on the heels of another would find the helper started ahead for it still loading. `cold`: no
// helper waits, as for the first request in a while.
bool firstAnswer(Server& server, int runs, bool cold)
{
    std::vector<double> latency;
    for (int run = 0; run < runs; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (cold)
            setHttpHelperForTesting({});
        server.enqueue(Server::streamed({QStringLiteral("hi")}));
        const Clock::time_point called = Clock::now();
        std::optional<Clock::time_point> first;
        OpenRouterClient::stream(SuggestionKind::rewrite, QStringLiteral("d"), std::nullopt,
                                 QStringLiteral("m"), [&](const QString&) {
                                     if (!first)
                                         first = Clock::now();
                                 });
        if (!first) {
            std::fprintf(stderr, "client_bench: run %d: the answer never reached onChunk\n", run + 1);
            return false;
        }
        latency.push_back(micros(*first - called) / 1000.0);
    }
    report(cold ? "call -> first onChunk, no spare" : "call -> first onChunk", latency, "ms");
    return true;
}

bool cancellation(Server& server, int runs)
{
    std::vector<double> latency;
    for (int run = 0; run < runs; ++run) {
        Server::Response response = Server::streamed({QStringLiteral("partial")});
        response.pieces.removeLast();
        response.stall = true;
        server.enqueue(response);
        Cancellation cancel;
        Clock::time_point cancelledAt;
        std::thread worker([&] {
            try {
                OpenRouterClient::stream(
                    SuggestionKind::rewrite, QStringLiteral("d"), std::nullopt, QStringLiteral("m"),
                    [](const QString&) {}, &cancel);
            } catch (const CancelledError&) {
            }
        });
        server.waitForRequests(run + 1, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto before = server.lastClientHangUp();
        cancelledAt = Clock::now();
        cancel.cancel();
        worker.join();
        for (int i = 0; i < 5000 && server.lastClientHangUp() == before; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto after = server.lastClientHangUp();
        if (!after || after == before || *after < cancelledAt) {
            std::fprintf(stderr,
                         "client_bench: run %d: the server never saw the cancelled connection close\n",
                         run + 1);
            return false;
        }
        latency.push_back(micros(*after - cancelledAt) / 1000.0);
    }
    report("cancel -> server sees close", latency, "ms");
    return true;
}

// This process's children, from each thread's /proc list.
QList<int> children()
{
    QList<int> pids;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + u'/' + task + QStringLiteral("/children"));
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : list.readAll().split(' '))
                if (const int value = pid.trimmed().toInt(); value > 0)
                    pids << value;
        }
    }
    return pids;
}

// A field of /proc/PID/smaps_rollup in KiB; -1 when it cannot be read.
long rollupKib(const QByteArray& rollup, const char* field)
{
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(rollup));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

bool helperMemory(Server& server, int runs)
{
    std::vector<double> pss;
    std::vector<double> uss;
    for (int run = 0; run < runs; ++run) {
        Server::Response response = Server::streamed({QStringLiteral("partial")});
        response.pieces.removeLast();
        response.stall = true;
        server.enqueue(response);
        Cancellation cancel;
        std::atomic_bool answered = false;
        std::thread worker([&] {
            try {
                OpenRouterClient::stream(
                    SuggestionKind::rewrite, QStringLiteral("d"), std::nullopt, QStringLiteral("m"),
                    [&](const QString&) { answered = true; }, &cancel);
            } catch (const CancelledError&) {
            }
        });
        for (int i = 0; i < 5000 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        QByteArray rollup;
        for (const int pid : children()) {
            QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
            QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
            if (command.open(QIODevice::ReadOnly) && command.readAll().trimmed() == "scrivlo-http" &&
                file.open(QIODevice::ReadOnly))
                rollup = file.readAll();
        }
        cancel.cancel();
        worker.join();
        const long clean = rollupKib(rollup, "Private_Clean");
        const long dirty = rollupKib(rollup, "Private_Dirty");
        if (!answered || rollupKib(rollup, "Pss") <= 0 || clean < 0 || dirty < 0) {
            std::fprintf(stderr, "client_bench: run %d: no streaming HTTP helper to measure\n", run + 1);
            return false;
        }
        pss.push_back(double(rollupKib(rollup, "Pss")) / 1024);
        uss.push_back(double(clean + dirty) / 1024);
    }
    report("helper while it streams: PSS", pss, "MB");
    report("helper while it streams: USS", uss, "MB");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    AppSettings::useFileForTesting(config.filePath(QStringLiteral("Scrivlo.conf")));
    qputenv("OPENROUTER_API_KEY", "bench");
    Server server;
    qputenv("SCRIVLO_API_URL", server.url().toUtf8());

    eventOverhead(server, 2000, 1, "event -> onChunk, paced 1 ms");
    eventOverhead(server, 2000, 0, "event -> onChunk, burst");
    const bool answered = firstAnswer(server, 100, false) && firstAnswer(server, 30, true);
    const bool cancelled = cancellation(server, 30);
    return helperMemory(server, 10) && cancelled && answered ? 0 : 1;
}
