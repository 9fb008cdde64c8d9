// scrivlo-e2e-insert TEXT: writes TEXT into the focused field the way Scrivlo accepts a card
// (AXText::insert on the real desktop backends), for the end-to-end suite.
//
// Prints "inserted" once the insertion started and "restored" after the user's clipboard should be
// back, then keeps running, and so keeps owning the restored clipboard, until its standard input
// closes: an X11 clipboard lives only as long as its owner.
#include "ax/AXText.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: scrivlo-e2e-insert TEXT\n");
        return 2;
    }
    const QString text = app.arguments().at(1);

    LinuxDesktop backends;
    Desktop desktop = backends.desktop();
    AXText ax(desktop);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::exit(0);
    });

    // Focus arrives through the event loop; look for it there.
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const std::optional<AXElement> focused = ax.focusedElement();
        if (!focused) {
            if (waited.elapsed() > 10000) {
                say("no focused element");
                QCoreApplication::exit(2);
            }
            return;
        }
        poll.stop();
        ax.insert(text, *focused);
        say("inserted");
        const int restoredAfter = int((AXText::pasteDelay + AXText::restoreDelay) * 1000) + 300;
        QTimer::singleShot(restoredAfter, &app, [] { say("restored"); });
    });
    poll.start();
    return app.exec();
}
