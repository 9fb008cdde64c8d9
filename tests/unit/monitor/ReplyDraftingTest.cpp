// Reply drafting for an empty message box: when a conversation is drafted, kept, or left alone.
#include "MonitorFixture.h"

namespace {

class ReplyDrafting : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        d().setBool(QStringLiteral("assistantMode"), true);
        // The handler runs under the server's lock: it counts for itself.
        server.setHandler(
            [this](const auto&) { return answer(QStringLiteral("Reply number %1").arg(++answered)); });
    }
    void conversation(int lines)
    {
        for (int i = 1; i <= lines; ++i)
            bubbles.append(chat.received(QStringLiteral("Customer message %1").arg(i), QString()));
    }
    int drafts() const { return int(log().count(QStringLiteral("drafting reply ("))); }
    // Waits until the current reply card is complete.
    bool replyShown() { return waitForCall(QStringLiteral("finish 0 Reply number")); }

    QList<FakeElement> bubbles;
    std::atomic_int answered = 0;
};

TEST_F(ReplyDrafting, EmptyBoxOfAnOpenChatGetsASuggestedReplyOnTheSecondPoll)
{
    conversation(3);
    chat.messageBox();
    tickAfter(0.1); // adopts the box
    EXPECT_EQ(drafts(), 0);
    tickAfter(0.1);
    EXPECT_EQ(drafts(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("reply (")));
    EXPECT_TRUE(shows().first().startsWith(QStringLiteral("show Suggested reply")));
    ASSERT_TRUE(replyShown());
    EXPECT_TRUE(server.requests().first().body.contains("Customer message 3"));
    tickFor(3.0);
    EXPECT_EQ(drafts(), 1);
    // The customer answers: that is drafted, and is the next request the server gets.
    chat.received(QStringLiteral("Great, thank you"));
    tickFor(0.5);
    EXPECT_EQ(drafts(), 2);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts().size(), 2);
    EXPECT_EQ(requestedTexts().filter(QStringLiteral("Great, thank you")).size(), 1);
}

// Each from a box of its own: a box that was drafted for once is not drafted for again.
class ReplyDraftingShown : public ReplyDrafting, public ::testing::WithParamInterface<QString> {};

TEST_P(ReplyDraftingShown, PlaceholderOrPlaceholderWithLineFeedCountsAsEmpty)
{
    conversation(2);
    chat.messageBox(GetParam());
    tickFor(0.5);
    EXPECT_EQ(drafts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Box, ReplyDraftingShown,
                         ::testing::Values(QStringLiteral("Type a message"),
                                           QStringLiteral("Type a message\n")));

TEST_F(ReplyDrafting, ConversationIsReadAtMostEveryPoint4Seconds)
{
    conversation(2);
    chat.messageBox();
    tickFor(0.2);
    const int reads = desk.accessibility.treeReads;
    tickAfter(0.1);
    tickAfter(0.1);
    tickAfter(0.1);
    EXPECT_EQ(desk.accessibility.treeReads, reads);
    tickAfter(0.1);
    EXPECT_EQ(desk.accessibility.treeReads, reads + 1);
}

TEST_F(ReplyDrafting, EscKeepsTheConversationUndraftedUntilItChanges)
{
    conversation(3);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(replyShown());
    panel.dismiss();
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    tickFor(3.0);
    EXPECT_EQ(drafts(), 1);
    // A new message: drafted at once, even within the churn wait.
    chat.received(QStringLiteral("Are you there?"));
    tickFor(0.4);
    EXPECT_EQ(drafts(), 2);
}

TEST_F(ReplyDrafting, MinorChangeAboveTheLastLineKeepsTheSuggestion)
{
    conversation(10);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(replyShown());
    // One line of ten changes above the last one: 90 % still visible, last line the same.
    bubbles[2].children().first().setValue(QStringLiteral("Customer message 3 (edited)"));
    tickFor(2.0);
    EXPECT_EQ(drafts(), 1);
    EXPECT_TRUE(probe().replyContextLines().contains(
        QStringLiteral("\u00ABcustomer\u00BB Customer message 3 (edited)")));
}

TEST_F(ReplyDrafting, OneChangedLineOfFiveIsNotMinorAndWaitsOutTheChurn)
{
    conversation(5);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(replyShown());
    bubbles[1].children().first().setValue(QStringLiteral("Customer message 2 (edited)")); // 80 % left
    tickAfter(0.4); // 0.5 s after the draft started
    EXPECT_EQ(drafts(), 1);
    tickAfter(0.4);
    EXPECT_EQ(drafts(), 2);
}

TEST_F(ReplyDrafting, ChurnWaitsPoint8SecondsAfterTheLastDraftUnlessTheChatIsNew)
{
    conversation(4);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_EQ(drafts(), 1);
    // Three of four old lines stay and a new one arrives 0.4 s after the draft: churn, wait.
    chat.received(QStringLiteral("One more thing"));
    tickAfter(0.4);
    EXPECT_EQ(drafts(), 1);
    tickAfter(0.4);
    EXPECT_EQ(drafts(), 2);

    // Another chat altogether: drafted on the next read, churn wait or not.
    for (FakeElement bubble : chat.column.children()) {
        if (bubble.role() == QStringLiteral("section"))
            bubble.remove();
    }
    chat.received(QStringLiteral("Hello, new customer here"));
    tickAfter(0.4);
    EXPECT_EQ(drafts(), 3);
}

TEST_F(ReplyDrafting, OwnSentReplyIsNotAnswered)
{
    conversation(2);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(replyShown());
    panel.accept(0);
    desk.runFor(1.5); // the paste and the clipboard restore
    EXPECT_EQ(chat.box.value(), QStringLiteral("Reply number 1"));
    tickFor(0.5);

    // The user sends it: the box empties and the conversation ends with the reply.
    chat.sent(QStringLiteral("Reply number 1"));
    chat.box.setValue(QString());
    tickFor(3.0);
    EXPECT_EQ(drafts(), 1);
    // The customer answers: that is drafted, and is the next request the server gets.
    chat.received(QStringLiteral("Great, thank you"));
    tickFor(0.5);
    EXPECT_EQ(drafts(), 2);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts().size(), 2);
    EXPECT_EQ(requestedTexts().filter(QStringLiteral("Great, thank you")).size(), 1);
}

TEST_F(ReplyDrafting, SkipShowsNothingAndIsNotRetriedWhileUnchanged)
{
    server.setHandler([](const auto&) { return answer(QStringLiteral("SKIP")); });
    conversation(2);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(waitForLog(QStringLiteral("Claude Haiku 4.5: no reply needed (SKIP)")));
    ASSERT_TRUE(waitForCall(QStringLiteral("hide")));
    ASSERT_TRUE(waitForRequestsToEnd());
    tickFor(3.0);
    EXPECT_EQ(drafts(), 1);
    EXPECT_TRUE(RecordingPanel::callsStartingWith(QStringLiteral("finish")).isEmpty());
    // A new message is asked about; a retry of the skipped conversation would have come first.
    chat.received(QStringLiteral("Are you there?"));
    tickFor(0.5);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts().size(), 2);
    EXPECT_EQ(requestedTexts().filter(QStringLiteral("Are you there?")).size(), 1);
}

TEST_F(ReplyDrafting, ComingBackToTheSameChatDraftsAgainAfterASecond)
{
    conversation(2);
    chat.messageBox();
    tickFor(0.2);
    ASSERT_TRUE(replyShown());
    FakeElement other = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
                            .window(QStringLiteral("Notes"))
                            .addField(QStringLiteral("AXTextArea"), QString(), QRectF(0, 0, 400, 300));
    other.focus();
    tickAfter(0.1);
    EXPECT_FALSE(probe().focusIsChatApp());
    chat.box.focus();
    tickFor(1.5);
    EXPECT_EQ(drafts(), 2);
}

// The first chat's reply has arrived (its request has ended, the answer waits on the main queue)
// when the poll sees the next chat: the next chat's card never shows it.
TEST_F(ReplyDrafting, ALateReplyForTheChatLeftIsNotShownForTheNextChat)
{
    server.setHandler([this](const auto&) {
        return ++answered == 1 ? answer(QStringLiteral("Reply for the first chat")) : stalled();
    });
    conversation(2);
    chat.messageBox();
    tickAfter(0.1);
    tickAfter(0.1);
    ASSERT_EQ(drafts(), 1);
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    const auto start = std::chrono::steady_clock::now();
    while (probe().runningRequests() > 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        QThread::msleep(2);
    ASSERT_EQ(probe().runningRequests(), 0);
    ASSERT_GT(desk.queue.pendingCount(), 0);

    for (FakeElement& bubble : bubbles)
        bubble.remove();
    chat.received(QStringLiteral("Hello, is the blue vase still available?"), QString());
    desk.clock.advance(0.5);
    monitor->tick(); // sees the next chat before the queue is drained
    EXPECT_EQ(drafts(), 2);
    desk.queue.runDue();
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    tickFor(0.5);

    EXPECT_TRUE(calls().filter(QStringLiteral("Reply for the first chat")).isEmpty())
        << calls().join(u'\n').toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("complete (")));
    EXPECT_EQ(shows().last(), QStringLiteral("show Suggested reply "));
    EXPECT_TRUE(requestedTexts().last().endsWith(QStringLiteral("Hello, is the blue vase still available?")))
        << requestedTexts().join(u'|').toStdString();
}

// A Wayland-native box, whose text Scrivlo's engine replaces: a reply is shown, then the user types
// a draft and takes its rewrite card. The engine refuses the insertion here, so the test shows the
// box's text as an insertion would.
class ReplyAroundInsertion : public ReplyDrafting {
protected:
    void takeARewrite()
    {
        conversation(3);
        desk.session.sessionKind = DisplaySession::Kind::gnomeWayland;
        desk.session.backends.insert(chat.app.pid(), DisplaySession::Backend::wayland);
        desk.inputMethod.active = true;
        desk.inputMethod.caretRect = QRect(500, 900, 1, 20);
        desk.inputMethod.refuses = true;
        chat.messageBox();
        tickFor(0.3);
        ASSERT_TRUE(replyShown());
        type(QStringLiteral("helo, can i help"));
        tickFor(1.0);
        ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Reply number 2")));
        panel.accept(0);
        ASSERT_EQ(drafts(), 1);
    }
    static QString taken() { return QStringLiteral("Reply number 2"); }
};

// The insertion empties the box for a moment (the draft deleted, the text not yet committed): that
// is not the user's empty box. Once the box has shown the text, the user's own emptying counts.
TEST_F(ReplyAroundInsertion, TheEmptyMomentOfScrivlosInsertionDraftsNoReply)
{
    takeARewrite();
    chat.box.setValue(QString());
    tickFor(2.0);
    chat.box.setValue(taken());
    tickFor(0.5);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));

    chat.box.setValue(QString());
    tickFor(1.5);
    EXPECT_EQ(drafts(), 2);
    EXPECT_TRUE(waitForCall(QStringLiteral("finish 0 Reply number 3")));
}

// A reply card is for the empty box: when the box shows text, even the text Scrivlo last inserted
// (which starts no new wait), the card goes with its request.
TEST_F(ReplyAroundInsertion, AReplyCardGoesWhenTheBoxShowsTheInsertedText)
{
    takeARewrite();
    tickFor(7.0); // the insertion never showed, and has had its time
    chat.box.setValue(QString());
    tickFor(0.5);
    ASSERT_EQ(drafts(), 2);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Reply number 3")));
    ASSERT_NE(calls().last(), QStringLiteral("hide"));

    chat.box.setValue(taken());
    tickAfter(0.1);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_EQ(probe().streamSource(), std::nullopt);
    const qsizetype shown = shows().size();
    tickFor(2.0);
    EXPECT_EQ(shows().size(), shown);
}

TEST_F(ReplyDrafting, SwitchedOffLeavesTheEmptyBoxAlone)
{
    d().setBool(QStringLiteral("assistantMode"), false);
    conversation(2);
    chat.messageBox();
    tickFor(2.0);
    EXPECT_EQ(desk.accessibility.treeReads, 0);
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(requestCount(), 0);
}

} // namespace
