// Following focus: trust, the master switch, which fields are worked on, flaps and re-created fields.
#include "MonitorFixture.h"

namespace {

using Focus = MonitorTest;

TEST_F(Focus, TrustIsLoggedOnceAndAgainOnlyWhenItChanges)
{
    focusBox();
    tickFor(0.5);
    EXPECT_EQ(log().count(QStringLiteral("accessibility trusted -> true\n")), 1);
    desk.accessibility.trusted = false;
    tickFor(0.5);
    desk.accessibility.trusted = true;
    tickAfter(0.1);
    EXPECT_EQ(log().count(QStringLiteral("accessibility trusted -> false\n")), 1);
    EXPECT_EQ(log().count(QStringLiteral("accessibility trusted -> true\n")), 2);
}

TEST_F(Focus, SwitchingOffHidesThePanelButLetsTheRequestRun)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_EQ(shows().size(), 1);
    d().setBool(QStringLiteral("enabled"), false);
    const int focusReads = desk.accessibility.reads.value(QStringLiteral("AXFocusedUIElement"));
    tickAfter(0.1);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_EQ(desk.accessibility.reads.value(QStringLiteral("AXFocusedUIElement")), focusReads);
    EXPECT_EQ(probe().streamCount(), 1);
    EXPECT_FALSE(server.waitForHangUp(200));
}

TEST_F(Focus, NoFocusForgetsTheFieldButKeepsWhatItKnewOfTheChat)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    desk.clearFocus();
    tickAfter(0.1);
    EXPECT_FALSE(probe().currentElement());
    EXPECT_EQ(probe().lastText(), QString());
    EXPECT_EQ(probe().streamCount(), 0);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_TRUE(probe().focusIsChatApp());
    EXPECT_EQ(probe().lastRequestedSource(), QStringLiteral("Hello there"));
    EXPECT_TRUE(server.waitForHangUp(5000)); // the request was cancelled
}

TEST_F(Focus, FieldsOutsideChatsAreLoggedAndNeverSent)
{
    struct Case {
        FakeElement field;
        QString line;
    };
    FakeApp editor = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    FakeElement notes = editor.window(QStringLiteral("Notes about a very long window title that goes on"))
                            .addField(QStringLiteral("AXTextArea"), QString(), QRectF(0, 0, 400, 300));
    FakeBrowserTab tab = desk.browser();
    const QList<Case> cases = {
        {notes, "focus -> AXTextArea in Editor [chat window: no], textElement=true\n"},
        {tab.addressBar(),
         "focus -> AXTextField in Chromium [chat window: no], textElement=true, browser UI (excluded)\n"},
        {tab.field(QStringLiteral("AXTextArea"), QString(), QRectF(100, 200, 500, 40)),
         "focus -> AXTextArea in Chromium [chat window: no], textElement=true\n"},
    };
    for (Case c : cases) {
        TestEnvironment::clearLog();
        c.field.focus();
        tickAfter(0.1);
        EXPECT_TRUE(log().contains(c.line)) << log().toStdString();
        // Window titles name documents and people: none reaches the log.
        EXPECT_FALSE(log().contains(QStringLiteral("Notes about")) ||
                     log().contains(QStringLiteral("Example")));
        c.field.setValue(QStringLiteral("A draft that would be long enough"));
        tickFor(1.0);
    }
    EXPECT_EQ(requestCount(), 0);
    EXPECT_FALSE(log().contains(QStringLiteral("A draft")));
}

TEST_F(Focus, OwnWindowsChangeNothing)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    FakeApp own = desk.app(QStringLiteral("org.example.Scrivlo"), QStringLiteral("Scrivlo"));
    desk.apps.ownProcess = own.pid();
    own.window(QStringLiteral("Settings"))
        .addField(QStringLiteral("AXTextField"), QString(), QRectF(0, 0, 200, 30))
        .focus();
    const QStringList before = calls();
    tickFor(3.0);
    EXPECT_EQ(calls(), before);
    EXPECT_TRUE(probe().currentElement() == std::optional<AXElement>(chat.box.ax()));
    EXPECT_EQ(probe().streamCount(), 1);
}

TEST_F(Focus, BriefFocusOnAButtonKeepsEverythingAndAFullGraceGivesUp)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_EQ(shows().size(), 1);
    FakeElement button = chat.column.add(QStringLiteral("push button")).setFrame(900, 960, 40, 40);

    button.focus();
    tickFor(2.0);
    chat.box.focus();
    tickAfter(0.1);
    EXPECT_FALSE(calls().contains(QStringLiteral("hide")));
    EXPECT_EQ(probe().streamCount(), 1);
    EXPECT_EQ(log().count(QStringLiteral("focus -> ")), 1);

    button.focus();
    tickAfter(0.1); // the grace starts
    tickAfter(2.4);
    EXPECT_EQ(probe().streamCount(), 1);
    tickAfter(0.1);
    EXPECT_EQ(probe().streamCount(), 0);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_TRUE(log().contains(
        QStringLiteral("focus -> push button in Chromium [chat window: yes], textElement=false\n")));
}

TEST_F(Focus, FieldRecreatedInPlaceKeepsItsDraft)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickAfter(0.1);
    // The client rebuilds its box: same text, 79 points off on both axes.
    FakeElement rebuilt = chat.column.addField(QStringLiteral("AXTextArea"), QStringLiteral("Hello there"),
                                               QRectF(379, 1039, 600, 40));
    chat.box.remove();
    rebuilt.focus();
    tickAfter(0.1);
    EXPECT_TRUE(log().contains(QStringLiteral("field re-created, adopted (chatApp=true)\n")));
    tickAfter(0.05); // 0.25 s after the last keystroke
    EXPECT_TRUE(log().contains(QStringLiteral("prefetch started (11 chars")));
}

TEST_F(Focus, FieldRecreatedFarAwayOrWithOtherTextIsANewField)
{
    struct Case {
        QRectF frame;
        QString text;
    };
    const QList<Case> cases = {{QRectF(380, 960, 600, 40), QStringLiteral("Hello there")},
                               {QRectF(300, 880, 600, 40), QStringLiteral("Hello there")},
                               {QRectF(300, 960, 600, 40), QStringLiteral("Hello there!")}};
    server.setHandler([](const auto&) { return stalled(); });
    for (const Case& c : cases) {
        FakeChatPage page = desk.chromeChat();
        page.messageBox();
        tickAfter(0.1);
        page.box.setValue(QStringLiteral("Hello there"));
        tickAfter(0.1);
        TestEnvironment::clearLog();
        FakeElement rebuilt = page.column.addField(QStringLiteral("AXTextArea"), c.text, c.frame);
        page.box.remove();
        rebuilt.focus();
        tickAfter(0.1);
        EXPECT_FALSE(log().contains(QStringLiteral("re-created"))) << c.frame.x() << c.frame.y();
        EXPECT_TRUE(log().contains(QStringLiteral("focus -> AXTextArea")));
        EXPECT_FALSE(probe().lastChangeAt());
        tickFor(1.0);
        EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
    }
}

TEST_F(Focus, FieldThatMovesTakesThePanelAlong)
{
    server.setHandler([](const auto&) { return stalled(); });
    // A moved window sends no event: a card follows the field whether events are counted or not.
    desk.accessibility.events = 0;
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_EQ(shows().size(), 1);
    chat.box.setFrame(300, 900, 600, 100);
    tickAfter(0.1);
    EXPECT_EQ(calls().last(), QStringLiteral("position"));
    EXPECT_EQ(panel.fieldFrame(), QRectF(300, 900, 600, 100));
}

TEST_F(Focus, AChatFieldAtRestIsReadOnItsApplicationsEventsAndOnceASecond)
{
    desk.accessibility.events = 0;
    focusBox();
    tickAfter(0.1);
    const auto valueReads = [&] { return desk.accessibility.reads.value(QStringLiteral("AXValue")); };
    const int before = valueReads();
    tickFor(0.8);
    EXPECT_EQ(valueReads(), before) << "a field at rest was read again with no event";

    // A typed letter comes with an event: the next poll sees it.
    chat.box.setValue(QStringLiteral("Hello"));
    ++*desk.accessibility.events;
    tickAfter(0.1);
    EXPECT_EQ(probe().lastText(), QStringLiteral("Hello"));

    // A change whose event was lost is seen within a second.
    chat.box.setValue(QStringLiteral("Hello there"));
    tickFor(0.8);
    EXPECT_EQ(probe().lastText(), QStringLiteral("Hello"));
    tickFor(0.3);
    EXPECT_EQ(probe().lastText(), QStringLiteral("Hello there"));
}

} // namespace
