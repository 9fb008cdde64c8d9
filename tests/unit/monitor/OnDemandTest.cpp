// Suggestions on demand and pauses of them, through the global shortcuts.
#include "MonitorFixture.h"
#include "monitor/ShortcutKeys.h"
#include "support/FakeGlobalShortcuts.h"

namespace {

class OnDemand : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        keys = std::make_unique<ShortcutKeys>(shortcuts, *monitor);
        keys->start();
        monitor->setPauseHandler([this] { ++pauseChanges; });
        server.setHandler([](const auto&) { return answer(QStringLiteral("Better words")); });
    }
    void TearDown() override
    {
        keys.reset();
        MonitorTest::TearDown();
    }
    bool suggestNow() { return shortcuts.press(QStringLiteral("Ctrl+Alt+Space")); }
    bool pauseKey() { return shortcuts.press(QStringLiteral("Ctrl+Alt+P")); }

    FakeGlobalShortcuts shortcuts;
    std::unique_ptr<ShortcutKeys> keys;
    int pauseChanges = 0;
};

TEST_F(OnDemand, TheDefaultsAreBoundAndNothingElse)
{
    ASSERT_EQ(shortcuts.bound.size(), 2);
    EXPECT_EQ(shortcuts.bound[0].action, GlobalShortcuts::Action::suggestNow);
    EXPECT_EQ(shortcuts.bound[0].combination.text(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(shortcuts.bound[1].action, GlobalShortcuts::Action::pause);
    EXPECT_EQ(shortcuts.bound[1].combination.text(), QStringLiteral("Ctrl+Alt+P"));
    EXPECT_FALSE(shortcuts.press(QStringLiteral("Ctrl+Shift+P")));
    EXPECT_FALSE(shortcuts.press(QStringLiteral("Alt+P")));
    EXPECT_EQ(keys->problem(), QString());
}

TEST_F(OnDemand, SuggestNowRewritesTheDraftBeforeTheTypingPause)
{
    focusBox();
    type(QStringLiteral("Hello there"));
    ASSERT_TRUE(suggestNow()); // 0.1 s after the keystroke: before the prefetch point
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    EXPECT_EQ(requestedTexts(), QStringList{QStringLiteral("Hello there")});
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Better words")));
    // The typing pause comes and goes: no second request, no second card.
    tickFor(1.0);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows().size(), 1);
}

TEST_F(OnDemand, SuggestNowShowsARunningPrefetchInsteadOfAskingAgain)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickAfter(0.25); // the prefetch starts, without a card
    ASSERT_EQ(requestStarts(), 1);
    EXPECT_TRUE(shows().isEmpty());
    suggestNow();
    EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    EXPECT_EQ(requestStarts(), 1);
}

TEST_F(OnDemand, SuggestNowDraftsAReplyForAnEmptyBox)
{
    // Reply drafting on its own is off (the fixture's default): only the ask brings one.
    chat.received(QStringLiteral("Do you ship to Lyon?"), QString());
    focusBox();
    tickFor(1.0);
    EXPECT_EQ(requestStarts(), 0);
    suggestNow();
    EXPECT_TRUE(log().contains(QStringLiteral("suggest now: drafting reply (")));
    EXPECT_EQ(requestStarts(), 1);
    ASSERT_EQ(shows().size(), 1);
    EXPECT_TRUE(shows()[0].startsWith(QStringLiteral("show Suggested reply"))) << shows()[0].toStdString();
    EXPECT_EQ(probe().streamKind(), SuggestionKind::reply);
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    EXPECT_TRUE(server.requests().first().body.contains("Do you ship to Lyon?"));
}

TEST_F(OnDemand, SuggestNowOutsideAChatAsksNothing)
{
    chat.addressBar().focus();
    tickAfter(0.1);
    suggestNow();
    EXPECT_TRUE(log().contains(QStringLiteral("suggest now: no chat message box has the focus")));
    EXPECT_EQ(requestStarts(), 0);
}

TEST_F(OnDemand, APauseHidesTheCardSendsNothingAndEndsAtItsTime)
{
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(1.0);
    ASSERT_TRUE(panel.isVisible());
    monitor->pauseSuggestions(15 * 60); // the menu's first entry
    EXPECT_FALSE(panel.isVisible());
    ASSERT_TRUE(monitor->pause());
    EXPECT_EQ(monitor->pause()->end, desk.clock.now().addSecs(15 * 60));
    EXPECT_EQ(pauseChanges, 1);
    const int before = requestStarts();

    // Typing, an ask, and a customer's message: nothing is sent, nothing shows.
    d().setBool(QStringLiteral("assistantMode"), true);
    type(QStringLiteral("Hello there, friend"));
    tickFor(1.0);
    suggestNow();
    chat.box.setValue(QString());
    chat.received(QStringLiteral("Are you open on Sunday?"), QString());
    tickFor(1.0);
    const QDateTime end = *monitor->pause()->end;
    tickAfter(double(desk.clock.now().msecsTo(end)) / 1000.0 - 0.1);
    EXPECT_EQ(requestStarts(), before);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(monitor->pause());

    tickAfter(0.1); // the quarter hour is over
    EXPECT_FALSE(monitor->pause());
    EXPECT_EQ(pauseChanges, 2);
    EXPECT_TRUE(log().contains(QStringLiteral("suggestions resumed: the pause is over")));
    tickFor(0.5);
    EXPECT_EQ(requestStarts(), before + 1);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(shows().last().startsWith(QStringLiteral("show Suggested reply")));
}

TEST_F(OnDemand, ThePauseKeyPausesUntilResumedAndResumes)
{
    focusBox();
    ASSERT_TRUE(pauseKey());
    ASSERT_TRUE(monitor->pause());
    EXPECT_FALSE(monitor->pause()->end);
    type(QStringLiteral("Hello there"));
    tickFor(1.0);
    tickAfter(24 * 3600);
    EXPECT_TRUE(monitor->pause());
    EXPECT_EQ(requestStarts(), 0);

    ASSERT_TRUE(pauseKey());
    EXPECT_FALSE(monitor->pause());
    EXPECT_EQ(pauseChanges, 2);
    // The draft typed during the pause counts as typed now: it waits for the typing pause.
    tickAfter(0.1);
    EXPECT_EQ(requestStarts(), 0);
    tickFor(1.0);
    EXPECT_EQ(requestedTexts(), QStringList{QStringLiteral("Hello there")});
    EXPECT_TRUE(panel.isVisible());

    // Resume from the menu ends a timed pause too.
    monitor->pauseSuggestions(3600);
    EXPECT_FALSE(panel.isVisible());
    monitor->resumeSuggestions();
    EXPECT_FALSE(monitor->pause());
    EXPECT_EQ(pauseChanges, 4);
}

TEST_F(OnDemand, ShortcutsFollowTheSettingsAndSayWhatKeepsThemFromWorking)
{
    shortcuts.held = {*KeyCombination::parse(QStringLiteral("Ctrl+Alt+F8")).combination};
    d().setString(QStringLiteral("shortcutSuggestNow"), QStringLiteral("Ctrl+Alt+F8"));
    d().setString(QStringLiteral("shortcutPause"), QStringLiteral("P")); // a hand edit: typing
    keys->refresh();
    EXPECT_EQ(keys->problem(),
              QStringLiteral("The shortcut for \"Pause suggestions\" is not used: \"P\" is typing; add Ctrl, "
                             "Alt or Super. The shortcut Ctrl+Alt+F8 for \"Suggest now\" is taken by another "
                             "program; choose another with: scrivlo config set shortcutSuggestNow KEYS"));
    EXPECT_FALSE(pauseKey()); // the old one is given back
    EXPECT_FALSE(shortcuts.press(QStringLiteral("Ctrl+Alt+F8")));

    const int binds = shortcuts.bindCalls;
    keys->refresh(); // unchanged: not bound again
    EXPECT_EQ(shortcuts.bindCalls, binds);
    d().setString(QStringLiteral("shortcutSuggestNow"), QString()); // off
    d().setString(QStringLiteral("shortcutPause"), QStringLiteral("Super+F12"));
    keys->refresh();
    EXPECT_EQ(keys->problem(), QString());
    ASSERT_EQ(shortcuts.bound.size(), 1);
    EXPECT_TRUE(shortcuts.press(QStringLiteral("Super+F12")));
    EXPECT_TRUE(monitor->pause());
}

} // namespace
