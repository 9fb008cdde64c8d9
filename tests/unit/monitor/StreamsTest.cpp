// Model streams: one or two models, their cards, failures, and the screening of what they return.
#include "MonitorFixture.h"

#include "service/OpenRouterClient.h"

#include <QJsonObject>

namespace {

class CompareMode : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        d().setBool(QStringLiteral("compareMode"), true);
        d().setString(QStringLiteral("model"), QStringLiteral("lab/alpha-one"));
        d().setString(QStringLiteral("secondModel"), QStringLiteral("lab/beta-two"));
        d().setInteger(QStringLiteral("debounceMs"), 200); // the panel is up when the request starts
    }
    // Answers by model: alpha's and beta's scripted responses.
    void answerBy(ChatCompletionsServer::Response alpha, ChatCompletionsServer::Response beta)
    {
        server.setHandler([=](const ChatCompletionsServer::Request& request) {
            return request.json().value(QStringLiteral("model")).toString() == QStringLiteral("lab/alpha-one")
                       ? alpha
                       : beta;
        });
    }
    void draft(const QString& text = QStringLiteral("Hello there, friend"))
    {
        focusBox();
        type(text);
        tickFor(0.2);
    }
};

TEST_F(CompareMode, TwoAnonymousCardsThatCompleteSeparately)
{
    answerBy(answer(QStringLiteral("Alpha says hi")), answer(QStringLiteral("Beta says hi"), 200));
    draft();
    EXPECT_TRUE(log().contains(QStringLiteral("rewrite requested (19 chars, Alpha One vs Beta Two)\n")));
    ASSERT_FALSE(shows().isEmpty());
    EXPECT_EQ(shows().first(), QStringLiteral("show Option 1 |Option 2 "));
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 1 Beta says hi")));
    EXPECT_EQ(RecordingPanel::callsStartingWith(QStringLiteral("finish 0 Alpha says hi")).size(), 1);
    EXPECT_EQ(requestCount(), 2);
}

TEST_F(CompareMode, SameOrBlankSecondModelRunsOne)
{
    for (const QString& second : {QStringLiteral("lab/alpha-one"), QStringLiteral(" \t")}) {
        d().setString(QStringLiteral("secondModel"), second);
        TestEnvironment::clearLog();
        RecordingPanel::calls().clear();
        server.setHandler([](const auto&) { return stalled(); });
        draft(QStringLiteral("Hello there ") + QString::number(second.size()));
        EXPECT_TRUE(log().contains(QStringLiteral(" chars, Alpha One)\n"))) << log().toStdString();
        EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    }
}

TEST_F(CompareMode, OneFailingStreamFailsItsCardOnly)
{
    answerBy(answer(QStringLiteral("Alpha says hi"), 200),
             ChatCompletionsServer::error(500, R"({"error":{"message":"boom"}})"));
    draft();
    ASSERT_TRUE(waitForCall(QStringLiteral("fail 1 Couldn't reach Beta Two")));
    EXPECT_TRUE(log().contains(QStringLiteral("Beta Two failed: ")));
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Alpha says hi")));
    EXPECT_FALSE(calls().contains(QStringLiteral("hide")));
}

// The connection drops after part of the answer: that card shows the failure, never the part as a
// finished suggestion, and the same draft is not asked again.
TEST_F(CompareMode, ADroppedConnectionAfterPartOfTheTextFailsTheCardAndIsNotRetried)
{
    ChatCompletionsServer::Response dropped =
        paced({{QStringLiteral("Beta sa"), 0}, {QStringLiteral("ys"), 50}});
    dropped.pieces.removeLast(); // no [DONE]
    dropped.cutShort = true;
    answerBy(answer(QStringLiteral("Alpha says hi"), 300), dropped);
    draft();
    ASSERT_TRUE(waitForCall(QStringLiteral("fail 1 Couldn't reach Beta Two")));
    EXPECT_TRUE(log().contains(QStringLiteral("Beta Two failed: transfer closed with ")))
        << log().toStdString();
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Alpha says hi")));
    ASSERT_TRUE(waitForRequestsToEnd());
    EXPECT_TRUE(RecordingPanel::callsStartingWith(QStringLiteral("finish 1")).isEmpty());
    EXPECT_FALSE(log().contains(QStringLiteral("Beta Two complete")));

    tickFor(2.0);
    EXPECT_EQ(requestStarts(), 1) << "one start for both models";
    type(QStringLiteral("Hello there, friends"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(4, 5000));
    EXPECT_EQ(requestedTexts(),
              (QStringList{QStringLiteral("Hello there, friend"), QStringLiteral("Hello there, friend"),
                           QStringLiteral("Hello there, friends"), QStringLiteral("Hello there, friends")}));
}

// An answer that closes in good order but was never said to be complete is cut off: its card
// fails, the part never shows as finished. One that runs past its bound is judged like an answer
// read whole that went off script.
TEST_F(CompareMode, ACutOffOrOverlongAnswerIsNeverAFinishedCard)
{
    const qsizetype bound =
        OpenRouterClient::answerBound(SuggestionKind::rewrite, QStringLiteral("Hello there, friend"));
    const struct {
        const char* name;
        ChatCompletionsServer::Response beta;
        QString card;
        QString line;
    } cases[] = {
        {"cut off",
         ChatCompletionsServer::raw(ChatCompletionsServer::contentEvent(QStringLiteral("Beta sa"))),
         QStringLiteral("fail 1 Couldn't reach Beta Two"),
         QStringLiteral(" Beta Two failed: OpenRouter's answer was cut off\n")},
        {"overlong", ChatCompletionsServer::endlessContent(QStringLiteral("and more ")),
         QStringLiteral("fail 1 Rejected: Beta Two went off script"),
         QStringLiteral(" Beta Two rejected: over %1 chars for a 19-char draft (answered instead of "
                        "rewriting, stopped reading)\n")
             .arg(bound)},
    };
    for (const auto& c : cases) {
        TestEnvironment::clearLog();
        RecordingPanel::calls().clear();
        answerBy(answer(QStringLiteral("Alpha says hi"), 300), c.beta);
        draft(c.name == std::string("cut off") ? QStringLiteral("Hello there, friend")
                                               : QStringLiteral("Hello there, frienD"));
        ASSERT_TRUE(waitForCall(c.card)) << c.name << "\n" << calls().join(u'\n').toStdString();
        EXPECT_TRUE(waitForLog(c.line)) << c.name << "\n" << log().toStdString();
        ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Alpha says hi"))) << c.name;
        ASSERT_TRUE(waitForRequestsToEnd());
        EXPECT_TRUE(RecordingPanel::callsStartingWith(QStringLiteral("finish 1")).isEmpty()) << c.name;
        EXPECT_FALSE(log().contains(QStringLiteral("Beta Two complete"))) << c.name;
    }
}

TEST_F(CompareMode, SkipAndRejectionNameTheModelOnTheirCard)
{
    d().setBool(QStringLiteral("assistantMode"), true);
    chat.received(QStringLiteral("Thanks, that is all!"));
    answerBy(answer(QStringLiteral("skip."), 100), answer(QString(1300, u'x')));
    chat.messageBox();
    tickFor(0.3);
    ASSERT_TRUE(waitForCall(QStringLiteral("fail 1 Rejected: Beta Two went off script")));
    EXPECT_TRUE(log().contains(QStringLiteral("Beta Two rejected: reply too long (1300 chars)")));
    ASSERT_TRUE(waitForCall(QStringLiteral("hide")));
    EXPECT_TRUE(log().contains(QStringLiteral("Alpha One: no reply needed (SKIP)")));
    EXPECT_FALSE(probe().streamSource());
}

TEST_F(CompareMode, IdenticalAnswerIsShownWhenComparing)
{
    answerBy(answer(QStringLiteral("Hello there, friend")), answer(QStringLiteral("Hello there, friend!")));
    draft();
    ASSERT_TRUE(waitForCall(QStringLiteral("finish"), 2));
    EXPECT_FALSE(log().contains(QStringLiteral("identical")));
}

using SingleStream = MonitorTest;

TEST_F(SingleStream, TheOnlyStreamFailingHidesAndIsNotRetriedForTheSameText)
{
    server.setHandler(
        [](const auto&) { return ChatCompletionsServer::error(401, R"({"error":{"message":"nope"}})"); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_TRUE(waitForLog(QStringLiteral("Claude Haiku 4.5 failed: ")));
    ASSERT_TRUE(waitForRequestsToEnd()); // the failure is handled before the next polls
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    tickFor(2.0);
    EXPECT_EQ(requestStarts(), 1);
    type(QStringLiteral("Hello there!"));
    tickFor(0.5);
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(requestedTexts(), (QStringList{QStringLiteral("Hello there"), QStringLiteral("Hello there!")}));
}

// The tray hears what the monitor does: working while a request streams, the failure's description
// once it fails, and nothing of it after the service answers again.
TEST_F(SingleStream, TheObserverHearsWorkingFailedAndRecovered)
{
    QList<TypingMonitor::Activity> heard;
    monitor->setActivityObserver([&heard](const TypingMonitor::Activity& activity) { heard << activity; });
    bool fail = true;
    server.setHandler([&fail](const auto&) {
        return fail ? ChatCompletionsServer::error(401, R"({"error":{"message":"nope"}})")
                    : answer(QStringLiteral("Hello there, friend!"));
    });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_TRUE(waitForRequestsToEnd());
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0], (TypingMonitor::Activity{true, QString()}));
    EXPECT_FALSE(heard[1].working);
    EXPECT_TRUE(heard[1].failure.contains(QStringLiteral("401"))) << heard[1].failure.toStdString();

    fail = false;
    type(QStringLiteral("Hello there, you"));
    tickFor(0.5);
    ASSERT_TRUE(waitForRequestsToEnd());
    ASSERT_EQ(heard.size(), 4);
    EXPECT_EQ(heard[2], (TypingMonitor::Activity{true, heard[1].failure})); // not yet known to work
    EXPECT_EQ(heard[3], (TypingMonitor::Activity{false, QString()}));
}

// A request that hears nothing after the response head gives up after the idle limit (20 s,
// shortened here), and fails like any other; one that keeps receiving within the limit goes on.
class IdleLimit : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        d().setInteger(QStringLiteral("debounceMs"), 200);
        OpenRouterClient::setLimitsForTesting({2, 60});
    }
    void TearDown() override
    {
        MonitorTest::TearDown();
        OpenRouterClient::setLimitsForTesting({});
    }
};

TEST_F(IdleLimit, SilenceAfterTheHeadEndsTheRequestAsAFailure)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.2);
    ASSERT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return calls().last() == QStringLiteral("hide"); }, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500))
        << "not before the limit";
    EXPECT_TRUE(
        log().contains(QStringLiteral("Claude Haiku 4.5 failed: Timed out: nothing new for 2 seconds")))
        << log().toStdString();
    EXPECT_TRUE(server.waitForHangUp(5000));
}

TEST_F(IdleLimit, FragmentsWithinTheLimitKeepTheRequestAlive)
{
    server.setHandler([](const auto&) {
        return paced({{QStringLiteral("One"), 0},
                      {QStringLiteral(" two"), 700},
                      {QStringLiteral(" three"), 700},
                      {QStringLiteral(" four"), 700}});
    });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.2);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 One two three four"), 1));
    EXPECT_FALSE(log().contains(QStringLiteral("failed")));
}

TEST_F(SingleStream, AnswerEqualToTheDraftIsNotShownButTypingGoesOn)
{
    const QList<QPair<QString, QString>> cases = {{"Hello there", "  Hello there \n"}, {"Hello again", ""}};
    for (const auto& [draft, same] : cases) {
        server.setHandler([=](const auto&) { return answer(same); });
        focusBox();
        TestEnvironment::clearLog();
        RecordingPanel::calls().clear();
        type(draft);
        tickAfter(0.25);
        ASSERT_TRUE(waitForLog(QStringLiteral("suggestion identical to draft, skipping")));
        tickFor(1.0);
        EXPECT_TRUE(shows().isEmpty());
        EXPECT_EQ(probe().streamCount(), 1); // kept, so the ready point asks nothing more
    }
    type(QStringLiteral("Hello again!"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(3, 5000));
    EXPECT_EQ(requestedTexts(), (QStringList{QStringLiteral("Hello again"), QStringLiteral("Hello again!"),
                                             QStringLiteral("Hello there")}));
}

TEST_F(SingleStream, TaggedAnswerIsShownCleanWithItsTime)
{
    d().setInteger(QStringLiteral("debounceMs"), 200);
    server.setHandler([](const auto&) { return answer(QStringLiteral("<draft>\nHello there!\n</draft>")); });
    focusBox();
    type(QStringLiteral("hello there"));
    tickAfter(0.2);
    desk.clock.advance(1.34); // the answer arrives 1.34 s after the start
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 Hello there! 1.3s")));
    EXPECT_TRUE(log().contains(QStringLiteral("Claude Haiku 4.5 complete (12 chars, 1.34s)")));
}

TEST_F(SingleStream, AnswerOfADraftIsRejected)
{
    const QString draft = QString(40, u'd');
    server.setHandler([](const auto&) { return answer(QString(121, u'a')); });
    focusBox();
    type(draft);
    tickFor(0.5);
    ASSERT_TRUE(waitForLog(QStringLiteral(
        "Claude Haiku 4.5 rejected: 121 chars for a 40-char draft (answered instead of rewriting)")));
    ASSERT_TRUE(waitForCall(QStringLiteral("hide")));
}

// Drafts under 40 characters have no length rule: a long answer is shown whole, never cut at the
// bound that guards against endless answers.
TEST_F(SingleStream, AShortDraftsLongAnswerIsShown)
{
    const QString long500 = QString(500, u'a');
    server.setHandler([=](const auto&) { return answer(long500); });
    focusBox();
    type(QString(39, u'd'));
    tickFor(0.5);
    ASSERT_TRUE(waitForCall(QStringLiteral("finish 0 ") + long500)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Claude Haiku 4.5 complete (500 chars, ")));
}

TEST_F(SingleStream, NoFrameAnywhereMeansNoPanelButTheStreamRuns)
{
    server.setHandler([](const auto&) { return answer(QStringLiteral("Hi there!"), 100); });
    chat.messageBox();
    chat.box.clearFrame();
    tickAfter(0.1);
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    EXPECT_TRUE(log().contains(QStringLiteral("no AX frame for element, cannot show panel")));
    EXPECT_TRUE(shows().isEmpty());
    // The frame comes back: the completion presents the finished card.
    chat.box.setFrame(300, 960, 600, 40);
    ASSERT_TRUE(waitForCall(QStringLiteral("show Suggested rewrite=Hi there!*")));
}

} // namespace
