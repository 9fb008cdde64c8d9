#pragma once

// A typing monitor on the fake desktop, with the loopback chat-completions server as the service
// and time moved by hand. Requests run on real threads of the fake background (or, for a fixture
// made with Mode::queued, on the test's thread when it runs them); their results reach the monitor
// only when the test drains the fake main queue.

#include "monitor/ChoiceStats.h"
#include "monitor/TypingMonitor.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeDesktop.h"
#include "support/RecordingPanel.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

// The monitor's state, for the few tests that state it directly.
struct TypingMonitorProbe {
    explicit TypingMonitorProbe(TypingMonitor& monitor) : m(monitor) {}
    TypingMonitor& m;

    const std::optional<AXElement>& currentElement() const { return m.field_.element; }
    const QString& lastText() const { return m.lastText_; }
    const std::optional<QDateTime>& lastChangeAt() const { return m.lastChangeAt_; }
    qsizetype streamCount() const { return m.streams_.size(); }
    QString buffer(int index) const
    {
        return index < m.streams_.size() ? m.streams_[index]->buffer : QString();
    }
    const std::optional<QString>& streamSource() const { return m.streamSource_; }
    SuggestionKind streamKind() const { return m.streamKind_; }
    const std::optional<QString>& lastRequestedSource() const { return m.lastRequestedSource_; }
    const QDateTime& lastInsertAt() const { return m.lastInsertAt_; }
    const QDateTime& lastContextAt() const { return m.reply_.lastReadAt_; }
    const QDateTime& lastDraftStartAt() const { return m.reply_.draftStartedAt_; }
    bool focusIsChatApp() const { return m.field_.isChatApp; }
    const QSet<QString>& replyContextLines() const { return m.reply_.lines_; }
    const std::optional<qint64>& lastDraftedHash() const { return m.reply_.draftedHash_; }
    // Request jobs that have not finished yet (the finished ones post nothing more).
    int runningRequests() const
    {
        return int(std::count_if(m.workers_.begin(), m.workers_.end(),
                                 [](const auto& w) { return !w.job->finished(); }));
    }
    void cancelStreams() { m.cancelStreams(); }
    void resetTracking() { m.resetTracking(); }
};

class MonitorTest : public ::testing::Test {
protected:
    explicit MonitorTest(FakeBackground::Mode requests = FakeBackground::Mode::threads) : desk(requests) {}

    void SetUp() override
    {
        TestEnvironment::freshSettings();
        TestEnvironment::clearLog();
        statsFolder = TestEnvironment::freshFolder(QStringLiteral("stats"));
        ChoiceStats::useFolderForTesting(statsFolder);
        qputenv("SCRIVLO_API_URL", server.url().toUtf8());
        qputenv("OPENROUTER_API_KEY", "test-key");
        RecordingPanel::calls().clear();
        d().setBool(QStringLiteral("assistantMode"), false);
        chat = desk.chromeChat();
        monitor = std::make_unique<TypingMonitor>(desk, panel);
        monitor->start();
    }
    void TearDown() override
    {
        monitor.reset(); // waits for the request jobs
        qunsetenv("SCRIVLO_API_URL");
        qunsetenv("OPENROUTER_API_KEY");
        ChoiceStats::useFolderForTesting(QString());
    }

    static Preferences& d() { return AppSettings::shared().d(); }
    TypingMonitorProbe probe() { return TypingMonitorProbe(*monitor); }

    // One poll after `seconds` of wall-clock time, with the work that became due.
    void tickAfter(double seconds)
    {
        desk.clock.set(desk.clock.now().addMSecs(qRound64(seconds * 1000)));
        desk.queue.runDue();
        monitor->tick();
    }
    // Polls every 0.1 s for `seconds`. The server holds its answers meanwhile: they come while the
    // test waits in real time, never in the middle of the burst of fake time.
    void tickFor(double seconds)
    {
        server.hold();
        for (int i = 0; i < qRound(seconds * 10); ++i)
            tickAfter(0.1);
        server.release();
    }
    // Drains the main queue (without moving the clock) until `done` holds, for real time.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            desk.queue.runDue();
            if (done())
                return true;
            QThread::msleep(2);
        }
        desk.queue.runDue();
        return done();
    }
    bool waitForCall(const QString& prefix, int count = 1)
    {
        return waitFor([&] { return RecordingPanel::callsStartingWith(prefix).size() >= count; });
    }
    bool waitForLog(const QString& text)
    {
        return waitFor([&] { return log().contains(text); });
    }
    // Waits until no more than `running` request jobs are left and hands over what the ended
    // ones posted: after it, nothing late can come from them.
    bool waitForRequestsToEnd(int running = 0)
    {
        return waitFor([&] { return probe().runningRequests() <= running; });
    }
    // Requests the monitor started: each start is logged as it happens, in the poll that starts it
    // (one line per request with one model). A count read right after the polls is exact.
    static int requestStarts()
    {
        static const QRegularExpression started(
            QStringLiteral("^\\S+ \\S+ (prefetch started|rewrite requested|reply) \\("),
            QRegularExpression::MultilineOption);
        int starts = 0;
        for (auto it = started.globalMatch(log()); it.hasNext(); it.next())
            ++starts;
        return starts;
    }
    // What each request asked about (the draft of a rewrite, the conversation of a reply), sorted,
    // once as many requests as were started have reached the server.
    QStringList requestedTexts() const
    {
        server.waitForRequests(requestStarts(), 10000);
        static const QRegularExpression wrapped(QStringLiteral("^<(draft|conversation)>\\n(.*)\\n</\\1>"),
                                                QRegularExpression::DotMatchesEverythingOption);
        QStringList texts;
        for (const ChatCompletionsServer::Request& request : server.requests()) {
            const QString content = request.json()[QStringLiteral("messages")]
                                        .toArray()
                                        .last()[QStringLiteral("content")]
                                        .toString();
            const QRegularExpressionMatch match = wrapped.match(content);
            texts.append(match.hasMatch() ? match.captured(2) : content);
        }
        texts.sort();
        return texts;
    }

    // Focus on the message box, adopted by one poll; the next change of its value is a draft.
    void focusBox(const QString& value = QString())
    {
        chat.messageBox(value);
        tickAfter(0.1);
    }
    // The user typed `text`; the poll that sees it restarts the wait.
    void type(const QString& text)
    {
        chat.box.setValue(text);
        tickAfter(0.1);
    }

    static QString log() { return TestEnvironment::readLog(); }
    static QStringList calls() { return RecordingPanel::calls(); }
    static QStringList shows() { return RecordingPanel::callsStartingWith(QStringLiteral("show")); }
    int requestCount() const { return int(server.requests().size()); }

    static ChatCompletionsServer::Response answer(const QString& text, int delayMs = 0)
    {
        return ChatCompletionsServer::streamed({text}, delayMs);
    }
    // Fragments each after its delay (ms); without `finish` the connection then stays open.
    static ChatCompletionsServer::Response paced(const QList<QPair<QString, int>>& fragments,
                                                 bool finish = true)
    {
        ChatCompletionsServer::Response response = ChatCompletionsServer::streamed({});
        response.pieces.removeLast();
        for (const auto& [fragment, delayMs] : fragments)
            response.pieces.append({ChatCompletionsServer::contentEvent(fragment), delayMs});
        if (finish)
            response.pieces.append({"data: [DONE]\n\n", 0});
        response.stall = !finish;
        return response;
    }
    static ChatCompletionsServer::Response stalled()
    {
        ChatCompletionsServer::Response response;
        response.stall = true;
        return response;
    }

    ChatCompletionsServer server;
    FakeDesktop desk;
    FakeChatPage chat;
    RecordingPanel panel; // outlives the monitor
    std::unique_ptr<TypingMonitor> monitor;
    QString statsFolder;
};
