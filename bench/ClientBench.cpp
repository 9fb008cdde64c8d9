// Measures the chat-completions client against the loopback server:
//  - per-event overhead: from an event leaving the server to its onChunk call (median, p99),
//    for events paced 1 ms apart and for a burst;
//  - the first answer: from the call to the first onChunk, for a service that answers at once
//    (what a transfer costs before any byte of the network's: connecting, the request);
//  - cancellation: from cancel() to the server seeing the connection closed.
// Run: build/bin/client_bench (exits 1 when an answer never arrived, or a cancelled connection was
// never seen closed or seen closed before the cancel: then nothing was measured).
#include "service/OpenRouterClient.h"
#include "support/ChatCompletionsServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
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

bool firstAnswer(Server& server, int runs)
{
    std::vector<double> latency;
    for (int run = 0; run < runs; ++run) {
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
    report("call -> first onChunk", latency, "ms");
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
    const bool answered = firstAnswer(server, 100);
    return cancellation(server, 30) && answered ? 0 : 1;
}
