// The floor under the tray program's memory: what a Qt Widgets tray program with one card costs
// with nothing of Scrivlo in it, on the library the tray program is built on (Qt Widgets; libcurl
// runs in a helper process of its own). bench/monitor_bench.py measures it in the same session as
// the program.
// Prints "ready" once the card is on screen; ends when its input closes.

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    menu.addAction(QStringLiteral("Settings…"));
    menu.addAction(QStringLiteral("Quit"));
    tray.setContextMenu(&menu);
    tray.show();

    QLabel card;
    card.setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    card.setWordWrap(true);
    card.setMargin(12);
    card.setText(QStringLiteral("Suggested reply\n\nThanks for your order! The large cake will be ready on "
                                "Saturday morning at nine; we deliver until noon."));
    card.resize(360, 120);
    card.show();
    QTimer::singleShot(500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
