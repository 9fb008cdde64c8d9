// scrivlo-e2e-read: reads the conversation around the field focused at its start, once for every
// line on its standard input, and prints each read as one JSON line (see readAsJson), for the
// end-to-end suite. One process reads again and again, as the typing monitor does, so what the
// backend keeps between reads is in play; the event loop runs between reads.
#include "ax/AXText.h"
#include "ax/ChatContext.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// {"text": ..., "reads": [whole, updated, kept]}: the conversation and how the backend's bulk
// reads were answered so far.
QByteArray readAsJson(ChatContext& chat, const AXElement& box, const AtspiAccessibility& accessibility)
{
    QJsonObject out;
    if (const std::optional<ChatConversation> conversation = chat.extract(box))
        out.insert(QStringLiteral("text"), conversation->text);
    const std::array<int, 3> reads = accessibility.treeReadCounts();
    out.insert(QStringLiteral("reads"), QJsonArray{reads[0], reads[1], reads[2]});
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    LinuxDesktop backends;
    Desktop desktop = backends.desktop();
    AXText ax(desktop);
    ChatContext chat(desktop);
    std::optional<AXElement> box;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                say(readAsJson(chat, *box, backends.accessibility));
        }
    });

    // Focus arrives through the event loop; look for it there, then take requests.
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        box = ax.focusedElement();
        if (!box) {
            if (waited.elapsed() > 10000) {
                say("no focused element");
                QCoreApplication::exit(2);
            }
            return;
        }
        poll.stop();
        say("ready");
        input.setEnabled(true);
    });
    poll.start();
    return app.exec();
}
