// Taking and dismissing cards: insertion, statistics, the chat-switch guard, the quiet time.
#include "MonitorFixture.h"

#include <QFile>

namespace {

class AcceptDismiss : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        d().setInteger(QStringLiteral("debounceMs"), 200); // requests start with the panel, at 0.2 s
    }
    static ChatCompletionsServer::Response failsLater()
    {
        ChatCompletionsServer::Response response = ChatCompletionsServer::error(503, "{}");
        response.pieces.first().delayMs = 300;
        return response;
    }
    QStringList choiceLines() const
    {
        QFile file(statsFolder + QStringLiteral("/choices.csv"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // A rewrite of `text` on screen, complete.
    void rewriteShown(const QString& text, const QString& answerText)
    {
        server.setHandler([=](const auto&) { return answer(answerText); });
        focusBox();
        type(text);
        tickFor(0.2);
        ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 ") + answerText));
    }
    void replyConversation(int lines)
    {
        for (int i = 1; i <= lines; ++i)
            chat.received(QStringLiteral("Line %1 from the customer").arg(i), QString());
    }
};

TEST_F(AcceptDismiss, TabWritesTheRewriteAndRecordsOneLine)
{
    rewriteShown(QStringLiteral("helo, can i help"), QStringLiteral("Hello, can I help?"));
    panel.accept(0);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_EQ(probe().streamCount(), 0);
    desk.runFor(1.5);
    EXPECT_EQ(chat.box.value(), QStringLiteral("Hello, can I help?"));
    const QStringList lines = choiceLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(",anthropic/claude-haiku-4.5,0.00,")))
        << lines.first().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("choice recorded: anthropic/claude-haiku-4.5")));

    // The field shows the inserted text, here reformatted by its application: never requested.
    chat.box.setValue(QStringLiteral("Hello,\u00A0can I help?\n"));
    tickFor(3.0);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_FALSE(probe().lastChangeAt());
    type(QStringLiteral("Hello, can I help you?"));
    tickFor(0.5);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts(),
              (QStringList{QStringLiteral("Hello, can I help you?"), QStringLiteral("helo, can i help")}));
}

TEST_F(AcceptDismiss, NothingStartsWithinTwoSecondsOfAnInsertion)
{
    rewriteShown(QStringLiteral("helo there"), QStringLiteral("Hello there"));
    panel.accept(0);
    desk.runFor(1.5); // the paste lands
    type(QStringLiteral("Hello there, and more"));
    tickFor(0.3); // ready, but only 1.9 s after the insertion
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(requestCount(), 1);
    tickFor(0.2);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts(),
              (QStringList{QStringLiteral("Hello there, and more"), QStringLiteral("helo there")}));
}

TEST_F(AcceptDismiss, CompareModeRecordsTheOtherModelAsCompetitor)
{
    d().setBool(QStringLiteral("compareMode"), true);
    d().setString(QStringLiteral("model"), QStringLiteral("lab/alpha-one"));
    d().setString(QStringLiteral("secondModel"), QStringLiteral("lab/beta-two"));
    server.setHandler([](const ChatCompletionsServer::Request& request) {
        return request.json().value(QStringLiteral("model")).toString() == QStringLiteral("lab/alpha-one")
                   ? stalled()
                   : answer(QStringLiteral("Beta's version"));
    });
    focusBox();
    type(QStringLiteral("Hello there, friend"));
    tickFor(0.2);
    desk.clock.advance(1.5);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 1 Beta's version")));
    ASSERT_EQ(monitor->panel().firstCompleteIndex(), 1);
    panel.accept(1);
    const QStringList lines = choiceLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(",lab/beta-two,1.50,lab/alpha-one=")))
        << lines.first().toStdString();
}

TEST_F(AcceptDismiss, CardsThatCannotBeTakenAreIgnored)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.2);
    ASSERT_EQ(shows().size(), 1);
    for (int index : {0, 1, -1})
        panel.accept(index);
    EXPECT_FALSE(calls().contains(QStringLiteral("hide")));
    EXPECT_TRUE(choiceLines().isEmpty());
    EXPECT_EQ(chat.box.value(), QStringLiteral("Hello there"));
}

TEST_F(AcceptDismiss, ChatSwitchGuardNeedsHalfTheDraftedFromLines)
{
    struct Case {
        int stillVisible; // of 10
        bool inserted;
    };
    for (const Case& c : {Case{4, false}, Case{5, true}}) {
        FakeDesktop scene(FakeBackground::Mode::threads);
        FakeChatPage page = scene.chromeChat();
        for (int i = 1; i <= 10; ++i)
            page.received(QStringLiteral("Line %1 from the customer").arg(i), QString());
        page.messageBox();
        server.setHandler([](const auto&) { return answer(QStringLiteral("Happy to help")); });
        d().setBool(QStringLiteral("assistantMode"), true);
        TestEnvironment::clearLog();
        RecordingPanel repliesPanel;
        TypingMonitor replies(scene, repliesPanel);
        replies.start();
        for (int i = 0; i < 3; ++i) {
            scene.clock.advance(0.1);
            replies.tick();
        }
        ASSERT_TRUE(waitFor([&] {
            scene.queue.runDue();
            return replies.panel().isCardAcceptable(0);
        }));
        // The user opened another chat: only some of those lines are still on screen.
        QList<FakeElement> sections;
        for (const FakeElement& child : page.column.children()) {
            if (child.role() == QStringLiteral("section"))
                sections.append(child);
        }
        for (int i = 0; i < 10 - c.stillVisible; ++i) {
            sections[i].remove();
            page.received(QStringLiteral("Someone else %1").arg(i), QString());
        }
        repliesPanel.accept(0);
        scene.runFor(1.5);
        EXPECT_EQ(page.box.value() == QStringLiteral("Happy to help"), c.inserted) << c.stillVisible;
        EXPECT_EQ(
            log().contains(QStringLiteral("accept blocked: only 40% conversation overlap (chat switch)\n")),
            !c.inserted);
    }
}

// Chat clients rebuild the box when another chat opens: the reply then goes nowhere but through the
// guard of the box on screen, which sees another conversation.
TEST_F(AcceptDismiss, AReplyIsGuardedAtTheBoxRebuiltForAnotherChat)
{
    replyConversation(10);
    server.setHandler([](const auto&) { return answer(QStringLiteral("Happy to help")); });
    d().setBool(QStringLiteral("assistantMode"), true);
    focusBox();
    tickFor(0.3);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Happy to help")));
    d().setBool(QStringLiteral("assistantMode"), false); // no new draft for the other chat yet

    for (FakeElement& child : chat.column.children()) {
        if (child.role() == QStringLiteral("section"))
            child.remove();
    }
    chat.received(QStringLiteral("A message of another chat"), QString());
    FakeElement rebuilt =
        chat.column.addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 960, 600, 40));
    chat.box.remove();
    rebuilt.focus();
    tickAfter(0.1);
    ASSERT_TRUE(log().contains(QStringLiteral("field re-created, adopted (chatApp=true)\n")));
    ASSERT_TRUE(monitor->panel().isCardAcceptable(0));

    panel.accept(0);
    desk.runFor(1.5);
    EXPECT_TRUE(
        log().contains(QStringLiteral("accept blocked: only 0% conversation overlap (chat switch)\n")));
    EXPECT_EQ(rebuilt.value(), QString());
    EXPECT_TRUE(desk.keys.pressed.isEmpty()) << "nothing pasted anywhere";
}

// Tab can come before the poll that would see the box change, or in a box whose value did not show
// the change: a card is never written over text it was not drafted for.
struct TakenOver {
    const char* name;
    bool reply;
    const char* typedBeforeTab;
    bool inserted;
};

class CardOverChangedBox : public AcceptDismiss, public ::testing::WithParamInterface<TakenOver> {};

TEST_P(CardOverChangedBox, IsTakenOnlyOverTheTextItWasDraftedFor)
{
    const TakenOver& c = GetParam();
    QString card;
    if (c.reply) {
        card = QStringLiteral("Happy to help");
        replyConversation(4);
        server.setHandler([=](const auto&) { return answer(card); });
        d().setBool(QStringLiteral("assistantMode"), true);
        focusBox();
        tickFor(0.3);
        ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 ") + card));
    } else {
        card = QStringLiteral("Hello there");
        rewriteShown(QStringLiteral("helo there"), card);
    }
    const QString typed = QString::fromUtf8(c.typedBeforeTab);
    chat.box.setValue(typed); // no poll in between
    panel.accept(0);
    desk.runFor(1.5);
    EXPECT_EQ(chat.box.value(), c.inserted ? card : typed);
    EXPECT_EQ(
        log().contains(QStringLiteral("accept blocked: the message box changed since the suggestion\n")),
        !c.inserted);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
}

INSTANTIATE_TEST_SUITE_P(
    AcceptDismiss, CardOverChangedBox,
    ::testing::Values(TakenOver{"RewriteOfTheSameDraft", false, "helo there", true},
                      TakenOver{"RewriteOfAnOlderDraft", false, "helo there, sorry we sold it", false},
                      TakenOver{"ReplyForTheStillEmptyBox", true, "", true},
                      TakenOver{"ReplyOverTypedWords", true, "hi nadia sorry we sold the last scarf", false}),
    [](const ::testing::TestParamInfo<TakenOver>& param) { return std::string(param.param.name); });

TEST_F(AcceptDismiss, RewriteCardsAreNeverGuarded)
{
    replyConversation(4);
    rewriteShown(QStringLiteral("helo there"), QStringLiteral("Hello there"));
    for (const FakeElement& child : chat.column.children()) {
        if (child.role() == QStringLiteral("section"))
            FakeElement(child).remove();
    }
    panel.accept(0);
    desk.runFor(1.5);
    EXPECT_EQ(chat.box.value(), QStringLiteral("Hello there"));
}

TEST_F(AcceptDismiss, EscOnARewriteIsNotAskedAgainButTheNextEditIs)
{
    rewriteShown(QStringLiteral("helo there"), QStringLiteral("Hello there"));
    panel.dismiss();
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    tickFor(2.0);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows().size(), 1);
    type(QStringLiteral("helo there!"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts(), (QStringList{QStringLiteral("helo there"), QStringLiteral("helo there!")}));
}

TEST_F(AcceptDismiss, DebugAcceptOnceTakesTheFirstCardWhenEveryStreamHasEnded)
{
    d().setBool(QStringLiteral("compareMode"), true);
    d().setString(QStringLiteral("model"), QStringLiteral("lab/alpha-one"));
    d().setString(QStringLiteral("secondModel"), QStringLiteral("lab/beta-two"));
    d().setBool(QStringLiteral("debugAcceptOnce"), true);
    server.setHandler([](const ChatCompletionsServer::Request& request) {
        return request.json().value(QStringLiteral("model")).toString() == QStringLiteral("lab/alpha-one")
                   ? answer(QStringLiteral("Alpha wins"))
                   : answer(QStringLiteral("Beta later"), 300);
    });
    focusBox();
    type(QStringLiteral("Hello there, friend"));
    tickFor(0.2);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Alpha wins")));
    EXPECT_FALSE(log().contains(QStringLiteral("debug: auto-accepting")));
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 1 Beta later")));
    EXPECT_TRUE(log().contains(QStringLiteral("debug: auto-accepting card 0\n")));
    EXPECT_FALSE(d().boolean(QStringLiteral("debugAcceptOnce")));
    desk.clock.advance(0.59);
    desk.queue.runDue();
    EXPECT_TRUE(choiceLines().isEmpty());
    desk.clock.advance(0.01);
    desk.queue.runDue();
    EXPECT_EQ(choiceLines().size(), 1);
    desk.runFor(1.5);
    EXPECT_EQ(chat.box.value(), QStringLiteral("Alpha wins"));
}

TEST_F(AcceptDismiss, DebugAcceptOnceStaysOnWhenTheLastStreamFails)
{
    d().setBool(QStringLiteral("compareMode"), true);
    d().setString(QStringLiteral("model"), QStringLiteral("lab/alpha-one"));
    d().setString(QStringLiteral("secondModel"), QStringLiteral("lab/beta-two"));
    d().setBool(QStringLiteral("debugAcceptOnce"), true);
    server.setHandler([](const ChatCompletionsServer::Request& request) {
        return request.json().value(QStringLiteral("model")).toString() == QStringLiteral("lab/alpha-one")
                   ? answer(QStringLiteral("Alpha wins"))
                   : failsLater();
    });
    focusBox();
    type(QStringLiteral("Hello there, friend"));
    tickFor(0.2);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Alpha wins")));
    ASSERT_TRUE(waitForCall(QStringLiteral("fail 1 Couldn't reach Beta Two")));
    desk.runFor(1.0);
    EXPECT_TRUE(d().boolean(QStringLiteral("debugAcceptOnce")));
    EXPECT_TRUE(choiceLines().isEmpty());
}

} // namespace
