// From the loopback server's first content byte to that text on the visible card: the typing
// monitor with the real panel (offscreen), the Qt main queue, the wall clock and the real client,
// on the fake desktop's chat page. The panel is already up when the first byte leaves (no
// prefetch: "debounceMs" 200), so the figure is the hand-off alone: worker thread, main queue,
// the streamSource check, the card update and its re-render.
// Run: build/bin/monitor_latency_bench [RUNS]
#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "monitor/ChoiceStats.h"
#include "monitor/TypingMonitor.h"
#include "panel/SuggestionPanelController.h"
#include "platform/qt/QtBackground.h"
#include "platform/qt/QtMainQueue.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeDesktop.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using Steady = std::chrono::steady_clock;

namespace {

QString log()
{
    QFile file(FileLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

double millis(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void pumpUntil(const std::function<bool()>& done)
{
    const auto end = Steady::now() + std::chrono::seconds(20);
    while (!done() && Steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    QTemporaryDir home;
    FileLog::setPathForTesting(home.filePath(QStringLiteral("Scrivlo.log")));
    AppSettings::useFileForTesting(home.filePath(QStringLiteral("Scrivlo.conf")));
    ChoiceStats::useFolderForTesting(home.path());
    Preferences& d = AppSettings::shared().d();
    d.setInteger(QStringLiteral("debounceMs"), 200);
    d.setBool(QStringLiteral("assistantMode"), false);

    ChatCompletionsServer server;
    qputenv("SCRIVLO_API_URL", server.url().toUtf8());
    qputenv("OPENROUTER_API_KEY", "bench");
    std::mutex lock;
    std::optional<Steady::time_point> firstByte;
    server.setHandler([&](const ChatCompletionsServer::Request&) {
        // The first content event leaves 40 ms after the request, when the panel is long up.
        ChatCompletionsServer::Response response =
            ChatCompletionsServer::streamed({QStringLiteral("Suggested"), QStringLiteral(" text")}, 40);
        response.written = [&](int piece) {
            if (piece == 1) {
                std::lock_guard guard(lock);
                firstByte = Steady::now();
            }
        };
        return response;
    });

    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    chat.messageBox();
    QtMainQueue queue;
    QtBackground background;
    SystemClock clock;
    Desktop desktop{desk.accessibility, desk.apps, desk.pasteboard, desk.keys, desk.keyTap,
                    desk.screens,       queue,     background,      clock,     desk.session,
                    desk.inputMethod};
    SuggestionPanelController panel(desktop);
    TypingMonitor monitor(desktop, panel);
    monitor.start();

    // The first polls adopt the (empty) box, so the first draft counts as typed.
    pumpUntil([&] { return log().contains(QStringLiteral("focus -> ")); });

    std::vector<double> latency;
    for (int run = 0; run < runs; ++run) {
        {
            std::lock_guard guard(lock);
            firstByte.reset();
        }
        chat.box.setValue(QStringLiteral("Draft number %1 for the bench").arg(run));
        pumpUntil([&] { return !panel.isVisible(); }); // the edit drops the previous card
        pumpUntil([&] { return panel.isVisible() && !panel.cards().isEmpty() && panel.cards()[0].text; });
        const Steady::time_point seen = Steady::now();
        {
            std::lock_guard guard(lock);
            if (firstByte)
                latency.push_back(millis(seen - *firstByte));
        }
        pumpUntil([&] { return !panel.cards().isEmpty() && panel.cards()[0].isComplete; });
    }

    std::sort(latency.begin(), latency.end());
    if (latency.empty()) {
        std::printf("no card text seen\n");
        return 1;
    }
    const auto at = [&](double q) {
        return latency[std::min(latency.size() - 1, size_t(q * double(latency.size())))];
    };
    std::printf(
        "first content byte -> text on the visible card: n=%zu  median %.2f ms  p90 %.2f ms  max %.2f ms\n",
        latency.size(), at(0.5), at(0.9), latency.back());
    return 0;
}
