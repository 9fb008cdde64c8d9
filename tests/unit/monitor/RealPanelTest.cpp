// The monitor with the real panel (offscreen): the keys the panel takes reach the monitor's
// callbacks, and Tab writes the card into the field.
#include "monitor/ChoiceStats.h"
#include "monitor/TypingMonitor.h"
#include "panel/SuggestionPanelController.h"
#include "support/ChatCompletionsServer.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace {

class RealPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::freshSettings();
        TestEnvironment::clearLog();
        stats = TestEnvironment::freshFolder(QStringLiteral("stats"));
        ChoiceStats::useFolderForTesting(stats);
        qputenv("SCRIVLO_API_URL", server.url().toUtf8());
        qputenv("OPENROUTER_API_KEY", "test-key");
        AppSettings::shared().d().setInteger(QStringLiteral("debounceMs"), 200);
        chat = desk.chromeChat();
        chat.received(QStringLiteral("Do you deliver on Saturday?"));
        panel = std::make_unique<SuggestionPanelController>(desk);
        monitor = std::make_unique<TypingMonitor>(desk, *panel);
        monitor->start();
    }
    void TearDown() override
    {
        monitor.reset();
        qunsetenv("SCRIVLO_API_URL");
        qunsetenv("OPENROUTER_API_KEY");
        ChoiceStats::useFolderForTesting(QString());
    }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            desk.clock.advance(0.1);
            desk.queue.runDue();
            monitor->tick();
        }
    }
    bool waitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            desk.queue.runDue();
            if (done())
                return true;
            QThread::msleep(2);
        }
        return false;
    }
    bool cardComplete() { return monitor->panel().firstCompleteIndex().has_value(); }

    ChatCompletionsServer server;
    FakeDesktop desk{FakeBackground::Mode::threads}; // the requests block on the loopback server
    FakeChatPage chat;
    std::unique_ptr<SuggestionPanelController> panel;
    std::unique_ptr<TypingMonitor> monitor;
    QString stats;
};

TEST_F(RealPanel, TabTakesTheRewriteThroughTheKeyHook)
{
    AppSettings::shared().d().setBool(QStringLiteral("assistantMode"), false);
    server.setHandler([](const auto&) {
        return ChatCompletionsServer::streamed({QStringLiteral("Yes, we deliver on Saturdays.")});
    });
    chat.messageBox();
    ticks(1);
    chat.box.setValue(QStringLiteral("yes we deliver saturday"));
    ticks(3);
    ASSERT_TRUE(waitFor([&] { return cardComplete(); }));
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral("panel visible (1 cards)")));
    EXPECT_TRUE(desk.keyTap.armedTab);

    EXPECT_TRUE(desk.keyTap.press(KeyTap::Key::tab));
    desk.runFor(1.5);
    EXPECT_FALSE(monitor->panel().isVisible());
    EXPECT_EQ(chat.box.value(), QStringLiteral("Yes, we deliver on Saturdays."));
    QFile file(stats + QStringLiteral("/choices.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 1);
}

// While the card waits (the monitor keeps it through a short focus on something else), Tab and Esc
// in another window are that window's; back in the chat they take the card again.
TEST_F(RealPanel, TabAndEscFollowKeyboardFocusToOtherWindowsAndBack)
{
    AppSettings::shared().d().setBool(QStringLiteral("assistantMode"), false);
    server.setHandler(
        [](const auto&) { return ChatCompletionsServer::streamed({QStringLiteral("See you then.")}); });
    FakeApp editor = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    const FakeElement terminal = desk.app(QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"))
                                     .window(QStringLiteral("~"));
    const FakeElement editorButton = editor.window(QStringLiteral("Notes")).add(QStringLiteral("AXButton"));
    const FakeElement browserButton =
        chat.app.window(QStringLiteral("Downloads")).add(QStringLiteral("AXButton"));
    chat.messageBox();
    ticks(1);
    chat.box.setValue(QStringLiteral("see you then"));
    ticks(3);
    ASSERT_TRUE(waitFor([&] { return cardComplete(); }));

    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a terminal without an accessibility tree", [&] { desk.focusWindow(terminal); }},
        {"a button in another application", [&] { FakeElement(editorButton).focus(); }},
        {"another window of the same browser", [&] { FakeElement(browserButton).focus(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(desk.keyTap.armedTab);
        test.leave();
        ticks(1);
        EXPECT_TRUE(monitor->panel().isVisible());
        EXPECT_FALSE(desk.keyTap.armedTab);
        EXPECT_FALSE(desk.keyTap.armedEscape);
        EXPECT_FALSE(desk.keyTap.press(KeyTap::Key::tab));

        chat.box.focus();
        ticks(1);
        EXPECT_TRUE(desk.keyTap.armedTab);
        EXPECT_TRUE(desk.keyTap.armedEscape);
    }
    desk.runFor(1);
    EXPECT_EQ(chat.box.value(), QStringLiteral("see you then"));
}

TEST_F(RealPanel, EscDismissesTheReplyForGood)
{
    server.setHandler(
        [](const auto&) { return ChatCompletionsServer::streamed({QStringLiteral("Yes, on Saturdays.")}); });
    chat.messageBox();
    ticks(2);
    ASSERT_TRUE(waitFor([&] { return cardComplete(); }));
    EXPECT_EQ(monitor->panel().cards().first().label, QStringLiteral("Suggested reply"));
    EXPECT_TRUE(desk.keyTap.press(KeyTap::Key::escape));
    desk.queue.runDue();
    EXPECT_FALSE(monitor->panel().isVisible());
    ticks(30);
    EXPECT_FALSE(monitor->panel().isVisible());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(chat.box.value(), QString());
}

} // namespace
