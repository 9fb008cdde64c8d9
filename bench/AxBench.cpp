// Accessibility bridge on the real desktop: the conversation read, the per-tick reads of a focused
// chat field, and what a stopped application does to a tick. Run inside a desktop session with a
// chat page focused (bench/ax_bench.py sets one up). Every read is checked against the read element
// by element; a difference, or a figure that measured nothing, fails the run (exit status 1).
//
//   ax_bench [--runs N] [--stop-pid PID] [--pyatspi bench/pyatspi_walk.py]
#include "ax/ChatContext.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop for a while, so the application's events arrive.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <typename Work> double millisecondsOf(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The same backend without its bulk walk: every element read by itself, as the algorithm reads.
class ReadByRead final : public Accessibility {
public:
    explicit ReadByRead(Accessibility& inner) : inner_(inner) {}
    bool isTrusted() override { return inner_.isTrusted(); }
    bool enableAccessibility() override { return inner_.enableAccessibility(); }
    std::optional<AXElement> focusedElement() override { return inner_.focusedElement(); }
    std::optional<AXValue> readAttribute(const AXElement& element, AXAttribute attribute) override
    {
        return inner_.readAttribute(element, attribute);
    }
    std::optional<QRectF> frame(const AXElement& element) override { return inner_.frame(element); }
    bool isSettable(const AXElement& element, AXAttribute attribute) override
    {
        return inner_.isSettable(element, attribute);
    }
    bool writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value) override
    {
        return inner_.writeAttribute(element, attribute, value);
    }
    qint32 pid(const AXElement& element) override { return inner_.pid(element); }
    std::optional<AXElement> applicationElement(qint32 pid) override
    {
        return inner_.applicationElement(pid);
    }

private:
    Accessibility& inner_;
};

// The same walk written with pyatspi (bench/pyatspi_walk.py --serve), one walk per question.
class PyatspiWalk {
public:
    explicit PyatspiWalk(const QString& script)
    {
        process_.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--serve")});
        process_.waitForStarted(10000);
    }
    ~PyatspiWalk()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    // Milliseconds and the conversation's text (null: none); nullopt when the walk did not answer.
    std::optional<std::pair<double, QString>> walk()
    {
        process_.write("walk\n");
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(60000))
                return std::nullopt;
        }
        const QJsonObject answer = QJsonDocument::fromJson(process_.readLine()).object();
        if (!answer.contains(QStringLiteral("ms")))
            return std::nullopt;
        return std::pair{answer.value(QStringLiteral("ms")).toDouble(),
                         answer.value(QStringLiteral("text")).toString()};
    }

private:
    QProcess process_;
};

struct Bench {
    Desktop& desktop;
    AtspiAccessibility& accessibility;
    int runs = 20;
    qint32 stopPid = 0;
    QString pyatspiScript;
    QStringList problems; // anything that means a figure measured nothing or a read was wrong
    int incompleteReads = 0;
    static constexpr int maxRetries = 20;

    void fail(const QString& problem)
    {
        std::printf("FAILED: %s\n", qPrintable(problem));
        problems.append(problem);
    }

    // What one poll of the monitor reads of a focused chat field; false when the box is not focused.
    // `steps`: how long each read took.
    bool tick(const AXElement& box, std::vector<double>* steps = nullptr)
    {
        AXText ax(desktop);
        QElapsedTimer timer;
        timer.start();
        const auto step = [&] {
            if (steps)
                steps->push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
        };
        const std::optional<AXElement> focused = ax.focusedElement();
        step();
        if (!focused || !(*focused == box))
            return false;
        ax.isTextElement(*focused);
        step();
        ax.attribute<double>(*focused, QStringLiteral("AXNumberOfCharacters"));
        step();
        ax.attribute<QString>(*focused, QStringLiteral("AXValue"));
        step();
        ax.frame(*focused);
        step();
        return true;
    }

    // The read element by element, which the bulk read must give exactly.
    void checkAgainstReadByRead(const AXElement& box, const std::optional<ChatConversation>& read,
                                const char* when)
    {
        ReadByRead readByRead(accessibility);
        Desktop plain{readByRead,     desktop.apps,    desktop.pasteboard, desktop.keys,
                      desktop.keyTap, desktop.screens, desktop.mainQueue,  desktop.background,
                      desktop.clock,  desktop.session, desktop.inputMethod};
        std::optional<ChatConversation> walked;
        const double ms = millisecondsOf([&] { walked = ChatContext(plain).extract(box); });
        const bool same = walked.has_value() == read.has_value() && (!walked || walked->text == read->text);
        std::printf("  checked %s against the read by read (%.1f ms, one walk): %s\n", when, ms,
                    same ? "same conversation" : "DIFFERENT");
        if (!same)
            fail(QStringLiteral("the read %1 differs from the read by read").arg(QString::fromUtf8(when)));
    }

    // One timed read. A read with a line not measured yet (Firefox answers a fresh text's first
    // extents query with nothing) is no conversation; the monitor reads again shortly, and so does
    // the bench: the retries are counted and reported, the time is the complete read's.
    double timedRead(ChatContext& chat, const AXElement& box, std::optional<ChatConversation>& conversation,
                     const char* what, bool fromNothing = false)
    {
        double ms = 0;
        for (int attempt = 0;; ++attempt) {
            if (fromNothing)
                accessibility.forgetTreeReads();
            ms = millisecondsOf([&] { conversation = chat.extract(box); });
            if (conversation || !chat.lastReadWasIncomplete() || attempt == maxRetries)
                break;
            ++incompleteReads;
            settle(100);
        }
        read(conversation, what);
        return ms;
    }

    bool read(const std::optional<ChatConversation>& conversation, const char* what)
    {
        if (!conversation || conversation->lines == 0) {
            fail(
                QStringLiteral("%1 gave no conversation: nothing was measured").arg(QString::fromUtf8(what)));
            return false;
        }
        return true;
    }

    void freshReads(const AXElement& box)
    {
        // Scrivlo's read from nothing and the pyatspi walk take turns on the same page state.
        std::unique_ptr<PyatspiWalk> pyatspi;
        if (!pyatspiScript.isEmpty())
            pyatspi = std::make_unique<PyatspiWalk>(pyatspiScript);
        std::vector<double> fresh;
        std::vector<double> walks;
        std::optional<ChatConversation> conversation;
        for (int i = 0; i < runs; ++i) {
            ChatContext unread(desktop);
            fresh.push_back(timedRead(unread, box, conversation, "a read from nothing", true));
            if (!problems.isEmpty())
                return;
            QCoreApplication::processEvents();
            if (!pyatspi)
                continue;
            const std::optional<std::pair<double, QString>> walk = pyatspi->walk();
            if (!walk) {
                fail(QStringLiteral("the pyatspi walk did not answer"));
                return;
            }
            if (walk->second != conversation->text) {
                fail(QStringLiteral("the pyatspi walk read another conversation (%1 characters, Scrivlo %2)")
                         .arg(walk->second.size())
                         .arg(conversation->text.size()));
                return;
            }
            walks.push_back(walk->first);
        }
        std::printf(
            "read from nothing: median %.2f ms (min %.2f, max %.2f) of %d reads; %d lines, %lld characters\n",
            median(fresh), *std::min_element(fresh.begin(), fresh.end()),
            *std::max_element(fresh.begin(), fresh.end()), runs, conversation->lines,
            static_cast<long long>(conversation->text.size()));
        if (pyatspi) {
            std::printf("pyatspi walk, taking turns with those reads on the same page state: median %.2f ms "
                        "(min %.2f) "
                        "of %d walks, the same conversation each time\n",
                        median(walks), *std::min_element(walks.begin(), walks.end()), runs);
            std::printf("ratio: pyatspi median / read-from-nothing median = %.1fx\n",
                        median(walks) / median(fresh));
        }
        checkAgainstReadByRead(box, conversation, "from nothing");
    }

    int run()
    {
        AXText ax(desktop);
        ChatContext chat(desktop);
        const std::optional<AXElement> box = ax.focusedElement();
        if (!box) {
            std::fprintf(stderr, "ax_bench: nothing is focused, nothing measured\n");
            return 2;
        }
        std::printf("focused: %s, text element %d, chat app %d\n",
                    qPrintable(ax.attribute<QString>(*box, QStringLiteral("AXRole")).value_or(QString())),
                    ax.isTextElement(*box), chat.isChatApp(*box));

        freshReads(*box);
        if (!problems.isEmpty())
            return 1;

        std::optional<ChatConversation> conversation;
        std::vector<double> kept;
        timedRead(chat, *box, conversation, "the first read");
        for (int i = 0; i < runs && problems.isEmpty(); ++i) {
            kept.push_back(timedRead(chat, *box, conversation, "a read of an unchanged page"));
            QCoreApplication::processEvents(); // the events the monitor's loop would see between reads
        }
        if (!problems.isEmpty())
            return 1;
        std::printf("read of an unchanged page: median %.2f ms (max %.2f) of %d reads\n", median(kept),
                    *std::max_element(kept.begin(), kept.end()), runs);
        checkAgainstReadByRead(*box, conversation, "of an unchanged page");

        // Reads right after the page changed, as the monitor's are: a letter typed into the box
        // (the read for a rewrite), then the message sent (a new bubble at the end).
        std::vector<double> typed;
        std::vector<double> sent;
        const std::array<int, 3> before = accessibility.treeReadCounts();
        for (int i = 0; i < runs && problems.isEmpty(); ++i) {
            for (auto [key, times] :
                 {std::pair{KeySynth::Key::a, &typed}, std::pair{KeySynth::Key::returnKey, &sent}}) {
                desktop.keys.post(key, KeySynth::Modifier::none);
                settle(150);
                times->push_back(timedRead(chat, *box, conversation, "a read after a change"));
            }
            // Every few rounds, and after the last, the read by read must agree.
            if (i % 5 == 4 || i + 1 == runs)
                checkAgainstReadByRead(*box, conversation, "after a sent message");
        }
        if (!problems.isEmpty())
            return 1;
        const std::array<int, 3> after = accessibility.treeReadCounts();
        std::printf("read after a typed letter: median %.2f ms (max %.2f) of %d reads\n", median(typed),
                    *std::max_element(typed.begin(), typed.end()), runs);
        std::printf("read after a sent message: median %.2f ms (max %.2f) of %d reads; %d lines\n",
                    median(sent), *std::max_element(sent.begin(), sent.end()), runs, conversation->lines);
        std::printf("  answered by: %d whole reads, %d updates, %d kept\n", after[0] - before[0],
                    after[1] - before[1], after[2] - before[2]);

        std::vector<double> ticks;
        int missed = 0;
        for (int i = 0; i < runs * 10; ++i)
            ticks.push_back(millisecondsOf([&] { missed += tick(*box) ? 0 : 1; }));
        if (missed > 0)
            fail(QStringLiteral("the box was not focused in %1 of %2 ticks: those measured nothing")
                     .arg(missed)
                     .arg(runs * 10));
        std::printf("tick: median %.3f ms (max %.3f) of %d ticks\n", median(ticks),
                    *std::max_element(ticks.begin(), ticks.end()), runs * 10);

        if (stopPid > 0) {
            // The first tick runs into the time-out; later ones, while the application counts as
            // not answering, make no calls, and neither does a read.
            if (!tick(*box))
                fail(QStringLiteral(
                    "the box was not focused before the browser was stopped: nothing was measured"));
            ::kill(stopPid, SIGSTOP);
            std::vector<double> steps;
            const double first = millisecondsOf([&] { tick(*box, &steps); });
            QStringList parts;
            for (const double ms : steps)
                parts.append(QString::number(ms, 'f', 1));
            std::printf(
                "stopped browser, first tick's reads (focus, role, characters, value, frame): %s ms\n",
                qPrintable(parts.join(QStringLiteral(", "))));
            std::vector<double> later;
            for (int i = 0; i < 3; ++i)
                later.push_back(millisecondsOf([&] { tick(*box); }));
            const double stoppedExtract = millisecondsOf([&] { chat.extract(*box); });
            ::kill(stopPid, SIGCONT);
            std::printf("stopped browser: first tick %.1f ms; later ticks median %.1f ms (max %.1f) of 3; a "
                        "read %.1f ms\n",
                        first, median(later), *std::max_element(later.begin(), later.end()), stoppedExtract);
            // Once the application answers again (after the quiet period), the box is still the focus.
            settle(AtspiAccessibility::quietPeriodMs + 500);
            if (!tick(*box))
                fail(QStringLiteral("the box was no longer the focus once the browser went on"));
            else {
                timedRead(chat, *box, conversation, "the read once the browser went on");
                if (!problems.isEmpty())
                    return 1;
                checkAgainstReadByRead(*box, conversation, "once the browser went on");
            }
        }
        if (!problems.isEmpty())
            return 1;
        std::printf("reads with a line not measured yet, read again 100 ms later: %d\n", incompleteReads);
        std::printf("ax_bench: every read agreed with the read by read\n");
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    LinuxDesktop backends;
    Desktop desktop = backends.desktop();
    AtspiAccessibility& accessibility = backends.accessibility;
    Bench bench{desktop, accessibility, 20, 0, {}, {}};
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--runs"))
            bench.runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--stop-pid"))
            bench.stopPid = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--pyatspi"))
            bench.pyatspiScript = args[i + 1];
    }
    int status = 0;
    // Give focus events a moment to arrive, then measure outside any event handling.
    QTimer::singleShot(300, [&] {
        status = bench.run();
        QCoreApplication::exit(status);
    });
    QCoreApplication::exec();
    return status;
}
