// scrivlo-e2e-insert [--switch-to WINDOW] TEXT: writes TEXT into the focused field the way Scrivlo
// accepts a card (AXText::insert on the real desktop backends), for the end-to-end suite.
//
// Prints "inserted" once the insertion started and "restored" when the clipboard changed again
// after the suggestion went on it, then keeps running, and so keeps owning the restored clipboard,
// until its standard input closes: an X11 clipboard lives only as long as its owner. The input line
// "stall" answers "stall N": the longest time in milliseconds its event loop was held up.
// With --switch-to, the X window WINDOW is activated (xdotool) right after the target's window was,
// as a user clicking elsewhere before the keys would.
//
// scrivlo-e2e-insert --decoy TEXT: a window of another application holding TEXT in a line edit.
// Prints "window ID" once it is shown; the input line "text" answers "text " + what it holds.
#include "ax/AXText.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Calls `command` with each line of standard input; quits at its end.
void readCommands(QObject* owner, std::function<void(const QString&)> command)
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(input, &QSocketNotifier::activated, owner, [command] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        for (const QByteArray& line : QByteArray(buffer, got).split('\n')) {
            if (!line.isEmpty())
                command(QString::fromUtf8(line));
        }
    });
}

// The desktop's running applications, with focus taken away right after each activation.
class SwitchingApps final : public RunningApps {
public:
    SwitchingApps(RunningApps& real, QString window) : real_(real), window_(std::move(window)) {}
    std::optional<RunningApp> application(qint32 pid) override { return real_.application(pid); }
    bool activate(qint32 pid, const QString& windowTitle) override
    {
        const bool activated = real_.activate(pid, windowTitle);
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window_});
        return activated;
    }
    bool isActive(qint32 pid, const QString& windowTitle) override
    {
        return real_.isActive(pid, windowTitle);
    }
    std::optional<FocusedWindow> focusedWindow() override { return real_.focusedWindow(); }
    qint32 ownPid() override { return real_.ownPid(); }

private:
    RunningApps& real_;
    QString window_;
};

int decoy(QApplication& app, const QString& text)
{
    QLineEdit edit(text);
    edit.setWindowTitle(QStringLiteral("decoy"));
    edit.resize(400, 40);
    edit.show();
    readCommands(&app, [&](const QString& command) {
        if (command == QStringLiteral("text"))
            say(QStringLiteral("text ") + edit.text());
    });
    QTimer::singleShot(0, &app, [&] { say(QStringLiteral("window %1").arg(edit.winId())); });
    return app.exec();
}

int insert(QApplication& app, const QString& text, const QString& switchTo)
{
    LinuxDesktop backends;
    SwitchingApps switching(backends.apps, switchTo);
    RunningApps& apps = switchTo.isEmpty() ? static_cast<RunningApps&>(backends.apps) : switching;
    Desktop desktop{backends.accessibility, apps,
                    backends.pasteboard,    backends.keys,
                    backends.keyTap,        backends.screens,
                    backends.mainQueue,     backends.background,
                    backends.clock,         backends.session,
                    backends.engine};
    AXText ax(desktop);

    // A 20 ms tick; the longest gap between ticks is how long the loop was held.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &app,
                     [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(20);
    readCommands(&app, [&](const QString& command) {
        if (command == QStringLiteral("stall"))
            say(QStringLiteral("stall %1").arg(longestStall));
    });

    int changes = 0;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &app, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && ++changes == 2)
            say(QStringLiteral("restored"));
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
                say(QStringLiteral("no focused element"));
                QCoreApplication::exit(2);
            }
            return;
        }
        poll.stop();
        ax.insert(text, *focused);
        say(QStringLiteral("inserted"));
    });
    poll.start();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QStringLiteral("--decoy"))
        return decoy(app, args.at(1));
    QString switchTo;
    if (args.size() == 3 && args.at(0) == QStringLiteral("--switch-to")) {
        switchTo = args.at(1);
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: scrivlo-e2e-insert [--switch-to WINDOW] TEXT | --decoy TEXT\n");
        return 2;
    }
    return insert(app, args.at(0), switchTo);
}
