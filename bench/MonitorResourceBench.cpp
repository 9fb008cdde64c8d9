// The typing monitor on the real desktop backends (as the tray program builds them, without the
// tray): the main thread's longest stall, and the process's CPU and memory, over a window the
// driver opens and closes. Run inside a desktop session; bench/monitor_bench.py sets up the focus
// situations and reads the reports.
//
//   monitor_resource_bench      then on standard input: "start" (opens the window), "report"
//                               (prints one JSON line for the window so far)
#include "monitor/TypingMonitor.h"
#include "panel/SuggestionPanelController.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// utime + stime in clock ticks, from a /proc stat file.
double cpuTicks(const QString& statFile)
{
    QFile file(statFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toDouble() + fields[12].toDouble() : 0;
}

qint64 pssKiB()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    LinuxDesktop backends;
    Desktop desktop = backends.desktop();
    SuggestionPanelController panel(desktop);
    TypingMonitor monitor(desktop, panel);
    monitor.start();

    const QString self = QStringLiteral("/proc/self/stat");
    const QString mainThread = QStringLiteral("/proc/self/task/%1/stat").arg(getpid());
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));

    // A 10 ms heartbeat on the main thread: any gap beyond it is time the loop was not free.
    constexpr int beatMs = 10;
    QElapsedTimer sinceBeat;
    qint64 longestGapMs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(beatMs);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceBeat.restart()); });
    sinceBeat.start();
    heartbeat.start();

    QElapsedTimer window;
    window.start();
    double processAtStart = cpuTicks(self);
    double mainAtStart = cpuTicks(mainThread);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        const QByteArray command = QByteArray(buffer, int(got)).trimmed();
        if (command == "start") {
            window.restart();
            processAtStart = cpuTicks(self);
            mainAtStart = cpuTicks(mainThread);
            longestGapMs = 0;
            sinceBeat.restart();
            std::printf("started\n");
        } else if (command == "report") {
            const double seconds = double(window.elapsed()) / 1000.0;
            const double process = (cpuTicks(self) - processAtStart) / ticksPerSecond;
            const double main = (cpuTicks(mainThread) - mainAtStart) / ticksPerSecond;
            std::printf("{\"seconds\": %.1f, \"cpu_percent\": %.3f, \"main_thread_percent\": %.3f, "
                        "\"pss_kib\": %lld, \"longest_stall_ms\": %lld}\n",
                        seconds, 100.0 * process / seconds, 100.0 * main / seconds, pssKiB(),
                        std::max<qint64>(0, longestGapMs - beatMs));
        }
        std::fflush(stdout);
    });
    return QApplication::exec();
}
