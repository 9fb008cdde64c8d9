// `scrivlo inspect`: what Scrivlo sees of the focused field, for users and for the end-to-end suite.
#include "shell/Commands.h"

#include "ax/Inspection.h"
#include "platform/LinuxDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace {

const char* const accessibilityOffAdvice =
    "Accessibility is switched off, so Scrivlo cannot see other applications' fields. Enable it "
    "(start Scrivlo and choose \"Enable\", or turn on the desktop's accessibility / screen-reader "
    "support), then restart the applications you want to use it in.\n";
const char* const emptyWebTreeAdvice =
    "This browser window shows no web content to accessibility tools. Start the browser with "
    "--force-renderer-accessibility (or tick \"Native accessibility API support\" in "
    "chrome://accessibility) and reload the page.\n";

// A conversation read that found a text not measured yet is read again this often, as the monitor
// does, until the browser's own grace for measuring it has passed.
const int rereadIntervalMs = 400;
const int rereads = 4;

int usage(const char* message)
{
    std::fprintf(stderr, "scrivlo: %s\nUsage: scrivlo inspect [--wait SECONDS] [--json]\n", message);
    return 2;
}

} // namespace

namespace Commands {

int inspect(const QCommandLineParser& parsed)
{
    double waitSeconds = 3;
    const bool json = parsed.isSet(QStringLiteral("json"));
    if (parsed.isSet(QStringLiteral("wait"))) {
        bool ok = false;
        waitSeconds = parsed.value(QStringLiteral("wait")).toDouble(&ok);
        if (!ok || waitSeconds < 0)
            return usage("--wait needs a number of seconds");
    }

    LinuxDesktop backends;
    Desktop desktop = backends.desktop();
    AtspiAccessibility& accessibility = backends.accessibility;

    if (!accessibility.isTrusted())
        std::fputs(accessibilityOffAdvice, stderr);

    // Focus events arrive through the event loop, so wait in it rather than in a sleep.
    int status = 2;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(50);
    std::optional<AXElement> focused;
    std::optional<Inspection> inspection;
    int rereadsLeft = rereads;
    QTimer reread;
    reread.setInterval(rereadIntervalMs);
    auto report = [&] {
        const QByteArray out = json
                                   ? QJsonDocument(inspection->toJson()).toJson(QJsonDocument::Compact) + '\n'
                                   : inspection->toText().toUtf8();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        if (inspection->emptyWebTree)
            std::fputs(emptyWebTreeAdvice, stderr);
        if (!inspection->advice.isEmpty())
            std::fprintf(stderr, "%s\n", inspection->advice.toUtf8().constData());
        std::fflush(stdout);
        status = 0;
        QCoreApplication::exit(status);
    };
    QObject::connect(&reread, &QTimer::timeout, [&] {
        inspection->readConversation(desktop, *focused);
        if (!inspection->conversationIncomplete || --rereadsLeft == 0) {
            reread.stop();
            report();
        }
    });
    auto check = [&] {
        focused = accessibility.focusedElement();
        if (!focused && waited.elapsed() < qint64(waitSeconds * 1000))
            return;
        poll.stop();
        if (focused) {
            backends.engine.readState(); // its focus and caret, as of now
            inspection = Inspection::of(desktop, *focused);
            if (inspection->conversationIncomplete)
                reread.start(); // the events meanwhile bring the browser's layout
            else
                report();
            return;
        }
        std::fprintf(stderr, "scrivlo: no focused element found within %g seconds\n", waitSeconds);
        // A Chromium window without renderer accessibility reports no focus at all.
        const std::optional<AXElement> window = accessibility.activeWindow();
        if (window && AXText(desktop).isBrowserApp(*window) && Inspection::hasEmptyWebArea(desktop, *window))
            std::fputs(emptyWebTreeAdvice, stderr);
        std::fflush(stdout);
        QCoreApplication::exit(status);
    };
    QObject::connect(&poll, &QTimer::timeout, check);
    poll.start();
    QTimer::singleShot(0, check);
    QCoreApplication::exec();
    return status;
}

} // namespace Commands
