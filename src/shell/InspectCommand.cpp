// `scrivlo inspect`: what Scrivlo sees of the focused field, for users and for the end-to-end suite.
#include "shell/Commands.h"

#include "ax/Inspection.h"
#include "platform/LinuxDesktop.h"
#include "service/ModelService.h"
#include "service/OpenRouterClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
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

const char* const emptyClientWebTreeAdvice =
    "This WhatsApp desktop client (Qt WebEngine) shows no web content to accessibility tools. "
    "With Qt before 6.6, start it with QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=1 in its environment "
    "(for example \"Exec=env QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=1 zapzap\" in its .desktop file); "
    "a client started before accessibility was switched on shows none either: restart it.\n";

// A conversation read that found a text not measured yet is read again this often, as the monitor
// does, until the browser's own grace for measuring it has passed.
const int rereadIntervalMs = 400;
const int rereads = 4;

int usage(const char* message)
{
    std::fprintf(stderr,
                 "scrivlo: %s\nUsage: scrivlo inspect [--wait SECONDS] [--json] | --service [--json]\n",
                 message);
    return 2;
}

// `inspect --service`: one timed test rewrite, saying which service answered and how soon its first
// words came. Exit status 0 when it answered, 1 otherwise.
int inspectService(bool json)
{
    const ModelService service = ModelServices::current();
    QJsonObject report{{QStringLiteral("service"), service.name()},
                       {QStringLiteral("endpoint"), service.chatUrl},
                       {QStringLiteral("model"), AppSettings::shared().d().get(Pref::model)}};
    QString text =
        QStringLiteral("service: %1 (%2)\nmodel: %3\n")
            .arg(service.name(), service.chatUrl, report.value(QStringLiteral("model")).toString());
    int status = 0;
    try {
        const OpenRouterClient::Probe probe =
            OpenRouterClient::probe(QStringLiteral("helo this is a quik test mesage"));
        report.insert(QStringLiteral("firstTokenMs"), probe.firstTokenMs);
        report.insert(QStringLiteral("totalMs"), probe.totalMs);
        text += QStringLiteral("answered: first words after %1 ms, whole answer after %2 ms\n")
                    .arg(probe.firstTokenMs)
                    .arg(probe.totalMs);
    } catch (const UserError& error) {
        report.insert(QStringLiteral("error"), error.description());
        text += QStringLiteral("failed: ") + error.description() + u'\n';
        status = 1;
    } catch (const std::exception& error) {
        report.insert(QStringLiteral("error"), QString::fromUtf8(error.what()));
        text += QStringLiteral("failed: ") + QString::fromUtf8(error.what()) + u'\n';
        status = 1;
    }
    const QByteArray out = json ? QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n' : text.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return status;
}

} // namespace

namespace Commands {

int inspect(const QCommandLineParser& parsed)
{
    double waitSeconds = 3;
    const bool json = parsed.isSet(QStringLiteral("json"));
    const bool service = parsed.isSet(QStringLiteral("service"));
    if (parsed.isSet(QStringLiteral("wait"))) {
        bool ok = false;
        waitSeconds = parsed.value(QStringLiteral("wait")).toDouble(&ok);
        if (!ok || waitSeconds < 0)
            return usage("--wait needs a number of seconds");
    }
    if (service)
        return inspectService(json);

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
        if (inspection->emptyClientWebTree)
            std::fputs(emptyClientWebTreeAdvice, stderr);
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
        if (window && Inspection::isClientWithEmptyWebTree(desktop, *window))
            std::fputs(emptyClientWebTreeAdvice, stderr);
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
