// `scrivlo panel-demo`: a developer command that shows the suggestion panel with given cards above
// a given rectangle, with the real window and Tab/Esc hook, and reports what the user does. The
// end-to-end tests drive it; --screenshots draws every card state instead.
//
//   scrivlo panel-demo [--above X,Y,W,H] [--card STATE[:TEXT]]... [--screenshots DIR]
//
// STATE is done, streaming, waiting or failed. Standard input takes commands, one a line:
// "update I TEXT", "finish I TEXT", "fail I MESSAGE", "hide", "show", "mode" (prints "translucent" or
// "opaque"), "quit". Standard output gets "shown", "accept I" and "dismiss" (also logged) and the
// answer "ok" to every command.
#include "shell/Commands.h"

#include "core/FileLog.h"
#include "panel/CardGallery.h"
#include "panel/SuggestionPanel.h"
#include "panel/SuggestionPanelController.h"
#include "platform/portal/PortalColorScheme.h"
#include "platform/qt/QtBackground.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11KeyTap.h"
#include "shell/DesktopLook.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// The demo touches no other application: these parts of the desktop stay inert.
class InertAccessibility final : public Accessibility {
public:
    bool isTrusted() override { return false; }
    bool enableAccessibility() override { return false; }
    std::optional<AXElement> focusedElement() override { return std::nullopt; }
    std::optional<AXValue> readAttribute(const AXElement&, AXAttribute) override { return std::nullopt; }
    bool isSettable(const AXElement&, AXAttribute) override { return false; }
    bool writeAttribute(const AXElement&, AXAttribute, const AXValue&) override { return false; }
    qint32 pid(const AXElement&) override { return 0; }
    std::optional<AXElement> applicationElement(qint32) override { return std::nullopt; }
};

class InertApps final : public RunningApps {
public:
    std::optional<RunningApp> application(qint32) override { return std::nullopt; }
    bool activate(qint32, const QString&) override { return false; }
    bool isActive(qint32, const QString&) override { return false; }
    // Unknown: the demo's field belongs to no window, so its keys are taken wherever focus is.
    std::optional<FocusedWindow> focusedWindow() override { return std::nullopt; }
    qint32 ownPid() override { return qint32(::getpid()); }
};

class InertPasteboard final : public Pasteboard {
public:
    void save(std::function<void(Saved)> done) override { done(Items()); }
    void putString(const QString&, std::function<void()>) override {}
    void restore(const Items&) override {}
};

class InertKeys final : public KeySynth {
public:
    bool post(Key, Modifiers) override { return false; }
};

class X11Session final : public DisplaySession {
public:
    Kind kind() override { return Kind::x11; }
    Backend backendOf(qint32) override { return Backend::x11; }
};

class NoInputMethod final : public InputMethod {
public:
    bool isActive() override { return false; }
    std::optional<QRect> caret() override { return std::nullopt; }
    void deleteAround(qint64, qint64, std::function<void(bool)> done) override { done(false); }
    void commit(const QString&, std::function<void(bool)> done) override { done(false); }
};

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

std::optional<QRectF> parseRect(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

std::optional<SuggestionCardData> parseCard(const QString& spec, int index, int count)
{
    const QString state = spec.section(u':', 0, 0);
    const QString text = spec.section(u':', 1);
    SuggestionCardData card;
    card.label = count > 1 ? QStringLiteral("Option %1").arg(index + 1) : QStringLiteral("Suggested rewrite");
    if (state == QLatin1String("done")) {
        card.text =
            text.isEmpty() ? QStringLiteral("Thanks for your message! Your order ships today.") : text;
        card.isComplete = true;
        card.elapsedText = QStringLiteral("1.2s");
    } else if (state == QLatin1String("streaming")) {
        card.text = text.isEmpty() ? QStringLiteral("Thanks for your") : text;
    } else if (state == QLatin1String("failed")) {
        card.failed = true;
        if (!text.isEmpty())
            card.text = text;
    } else if (state != QLatin1String("waiting")) {
        return std::nullopt;
    }
    return card;
}

int usage(const QString& problem)
{
    std::fprintf(stderr, "scrivlo panel-demo: %s\n", problem.toUtf8().constData());
    return 2;
}

} // namespace

int Commands::panelDemo(const QCommandLineParser& parsed)
{
    const QString screenshots = parsed.value(QStringLiteral("screenshots"));
    std::optional<QRectF> above;
    if (parsed.isSet(QStringLiteral("above"))) {
        above = parseRect(parsed.value(QStringLiteral("above")));
        if (!above)
            return usage(QStringLiteral("--above wants X,Y,WIDTH,HEIGHT"));
    }
    QStringList cardSpecs = parsed.values(QStringLiteral("card"));

    if (!screenshots.isEmpty()) {
        const QStringList files = CardGallery::writeScreenshots(screenshots);
        for (const QString& file : files)
            say(file);
        return files.isEmpty() ? 1 : 0;
    }

    QList<SuggestionCardData> cards;
    if (cardSpecs.isEmpty())
        cardSpecs << QStringLiteral("done");
    for (int i = 0; i < cardSpecs.size(); ++i) {
        const std::optional<SuggestionCardData> card = parseCard(cardSpecs[i], i, int(cardSpecs.size()));
        if (!card)
            return usage(
                QStringLiteral("a card is done, streaming, waiting or failed, optionally with :TEXT"));
        cards.append(*card);
    }
    if (!above) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        above = QRectF(area.center().x() - 250, area.center().y() + 100, 500, 40);
    }

    PortalColorScheme colorScheme; // the cards in the desktop's look, as the program shows them
    DesktopLook look(colorScheme);
    QtMainQueue queue;
    QtBackground background;
    InertAccessibility accessibility;
    InertApps apps;
    InertPasteboard pasteboard;
    InertKeys keys;
    X11KeyTap keyTap{queue};
    QtScreens screens;
    SystemClock clock;
    X11Session session;
    NoInputMethod inputMethod;
    Desktop desktop{accessibility, apps,       pasteboard, keys,    keyTap,     screens,
                    queue,         background, clock,      session, inputMethod};
    SuggestionPanelController controller(desktop);
    const AXElement field{QStringLiteral("demo"), QStringLiteral("/field"), nullptr};
    const QList<SuggestionCardData> initial = cards;

    auto report = [](const QString& line) {
        FileLog::log(QStringLiteral("panel demo: ") + line);
        say(line);
    };
    controller.onAcceptCard = [&](int index) { report(QStringLiteral("accept %1").arg(index)); };
    controller.onDismiss = [&] { report(QStringLiteral("dismiss")); };

    auto showCards = [&] {
        controller.show(initial, *above, field);
        report(QStringLiteral("shown"));
    };

    // One command a line on standard input; the panel's own state answers the rest.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false); // end of input: keep showing until killed
            return;
        }
        pending.append(buffer, qsizetype(got));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString verb = line.section(u' ', 0, 0);
            const int index = line.section(u' ', 1, 1).toInt();
            const QString text = line.section(u' ', 2);
            if (verb == QLatin1String("update"))
                controller.updateCard(index, text);
            else if (verb == QLatin1String("finish"))
                controller.finishCard(index, text, QStringLiteral("0.9s"));
            else if (verb == QLatin1String("fail"))
                controller.failCard(index, text);
            else if (verb == QLatin1String("hide"))
                controller.hide();
            else if (verb == QLatin1String("show"))
                showCards();
            else if (verb == QLatin1String("mode"))
                say(controller.panel()->isTranslucent() ? QStringLiteral("translucent")
                                                        : QStringLiteral("opaque"));
            else if (verb == QLatin1String("quit"))
                QCoreApplication::quit();
            else if (!verb.isEmpty()) {
                say(QStringLiteral("unknown command"));
                continue;
            }
            say(QStringLiteral("ok"));
        }
    });

    showCards();
    return QApplication::exec();
}
