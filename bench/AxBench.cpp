// Accessibility bridge on the real desktop: the conversation read, the per-tick reads of a focused
// chat field, and what a stopped application does to a tick. Run inside a desktop session with a
// chat page focused (bench/ax_bench.py sets one up and compares with a pyatspi walk).
//
//   ax_bench [--runs N] [--stop-pid PID]
#include "ax/ChatContext.h"
#include "platform/LinuxDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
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

template <typename Work>
double millisecondsOf(Work work)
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
    std::optional<AXValue> copyAttribute(const AXElement& element, const QString& name) override
    {
        return inner_.copyAttribute(element, name);
    }
    bool isAttributeSettable(const AXElement& element, const QString& name) override
    {
        return inner_.isAttributeSettable(element, name);
    }
    bool setAttribute(const AXElement& element, const QString& name, const AXValue& value) override
    {
        return inner_.setAttribute(element, name, value);
    }
    qint32 pid(const AXElement& element) override { return inner_.pid(element); }
    std::optional<AXElement> applicationElement(qint32 pid) override { return inner_.applicationElement(pid); }

private:
    Accessibility& inner_;
};

struct Bench {
    Desktop& desktop;
    AtspiAccessibility& accessibility;
    int runs = 20;
    qint32 stopPid = 0;

    // What one poll of the monitor reads of a focused chat field.
    void tick(const std::optional<AXElement>& previous)
    {
        AXText ax(desktop);
        const std::optional<AXElement> focused = ax.focusedElement();
        if (!focused)
            return;
        const bool same = previous && *previous == *focused;
        (void)same;
        ax.isTextElement(*focused);
        ax.attribute<double>(*focused, QStringLiteral("AXNumberOfCharacters"));
        ax.attribute<QString>(*focused, QStringLiteral("AXValue"));
        ax.frame(*focused);
    }

    int run()
    {
        AXText ax(desktop);
        ChatContext chat(desktop);
        const std::optional<AXElement> box = ax.focusedElement();
        if (!box) {
            std::fprintf(stderr, "ax_bench: nothing is focused\n");
            return 2;
        }
        std::printf("focused: %s, text element %d, chat app %d\n",
                    qPrintable(ax.attribute<QString>(*box, QStringLiteral("AXRole")).value_or(QString())),
                    ax.isTextElement(*box), chat.isChatApp(*box));

        std::optional<ChatConversation> conversation;
        std::vector<double> extracts;
        for (int i = 0; i < runs; ++i) {
            extracts.push_back(millisecondsOf([&] { conversation = chat.extract(*box); }));
            QCoreApplication::processEvents(); // the events the monitor's loop would see between reads
        }
        std::printf("extract: median %.2f ms, min %.2f ms over %d runs; %d lines, %lld characters\n", median(extracts),
                    *std::min_element(extracts.begin(), extracts.end()), runs, conversation ? conversation->lines : 0,
                    conversation ? static_cast<long long>(conversation->text.size()) : 0LL);
        std::printf("extract, first read (nothing kept yet): %.2f ms\n", extracts.front());

        // Every read as if the page had just changed: nothing kept from the read before.
        std::vector<double> fresh;
        for (int i = 0; i < runs; ++i) {
            accessibility.forgetTreeReads();
            ChatContext unread(desktop);
            fresh.push_back(millisecondsOf([&] { unread.extract(*box); }));
            QCoreApplication::processEvents();
        }
        std::printf("extract, nothing kept: median %.2f ms, min %.2f ms over %d runs\n", median(fresh),
                    *std::min_element(fresh.begin(), fresh.end()), runs);

        // Reads right after the page changed, as the monitor's are: a letter typed into the box
        // (the read for a rewrite), then the message sent (a new bubble at the end).
        std::vector<double> typed;
        std::vector<double> sent;
        const std::array<int, 3> before = accessibility.treeReadCounts();
        for (int i = 0; i < runs; ++i) {
            for (auto [key, times] : {std::pair{KeySynth::Key::a, &typed}, std::pair{KeySynth::Key::returnKey, &sent}}) {
                desktop.keys.post(key, KeySynth::Modifier::none);
                settle(150);
                times->push_back(millisecondsOf([&] { conversation = chat.extract(*box); }));
            }
        }
        const std::array<int, 3> after = accessibility.treeReadCounts();
        std::printf("extract after a typed letter: median %.2f ms, max %.2f ms over %d runs\n", median(typed),
                    *std::max_element(typed.begin(), typed.end()), runs);
        std::printf("extract after a sent message: median %.2f ms, max %.2f ms over %d runs; %d lines\n", median(sent),
                    *std::max_element(sent.begin(), sent.end()), runs, conversation ? conversation->lines : 0);
        std::printf("  answered by: %d whole reads, %d updates, %d kept\n", after[0] - before[0], after[1] - before[1],
                    after[2] - before[2]);

        // The same read element by element must give the same conversation.
        ReadByRead readByRead(accessibility);
        Desktop plain{readByRead, desktop.apps, desktop.pasteboard, desktop.keys, desktop.keyTap, desktop.screens,
                      desktop.mainQueue, desktop.clock, desktop.session, desktop.inputMethod};
        std::optional<ChatConversation> walked;
        const double walkMs = millisecondsOf([&] { walked = ChatContext(plain).extract(*box); });
        const bool same = walked.has_value() == conversation.has_value() && (!walked || walked->text == conversation->text);
        std::printf("read by read: %.2f ms, same conversation: %s\n", walkMs, same ? "yes" : "NO");

        std::vector<double> ticks;
        for (int i = 0; i < runs * 10; ++i)
            ticks.push_back(millisecondsOf([&] { tick(box); }));
        std::printf("tick: median %.3f ms, max %.3f ms over %d ticks\n", median(ticks),
                    *std::max_element(ticks.begin(), ticks.end()), runs * 10);

        if (stopPid > 0) {
            ::kill(stopPid, SIGSTOP);
            std::vector<double> stopped;
            for (int i = 0; i < 3; ++i)
                stopped.push_back(millisecondsOf([&] { tick(box); }));
            const double stoppedExtract = millisecondsOf([&] { chat.extract(*box); });
            ::kill(stopPid, SIGCONT);
            std::printf("stopped target: tick median %.1f ms, max %.1f ms; extract %.1f ms\n", median(stopped),
                        *std::max_element(stopped.begin(), stopped.end()), stoppedExtract);
        }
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
    Bench bench{desktop, accessibility};
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--runs"))
            bench.runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--stop-pid"))
            bench.stopPid = args[i + 1].toInt();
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
