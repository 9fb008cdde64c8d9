// Rewrites: when a draft is requested and shown, what stops it, and what goes stale.
#include "MonitorFixture.h"

namespace {

using RewriteTiming = MonitorTest;

TEST_F(RewriteTiming, FreshMonitorTracksNothing)
{
    RecordingPanel freshPanel;
    TypingMonitor fresh(desk, freshPanel);
    TypingMonitorProbe state(fresh);
    EXPECT_FALSE(state.currentElement());
    EXPECT_EQ(state.lastText(), QString());
    EXPECT_EQ(state.streamCount(), 0);
    EXPECT_EQ(state.streamKind(), SuggestionKind::rewrite);
    for (const QDateTime& stamp : {state.lastInsertAt(), state.lastContextAt(), state.lastDraftStartAt()})
        EXPECT_GT(stamp.secsTo(desk.clock.now()), 365LL * 24 * 3600 * 1000);
    state.cancelStreams(); // nothing to cancel: still nothing
    EXPECT_EQ(state.streamCount(), 0);
    EXPECT_FALSE(state.streamSource());
}

TEST_F(RewriteTiming, PrefetchAtAQuarterSecondPanelAtHalfASecondOneRequest)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there")); // 11 characters

    tickAfter(0.24);
    EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
    tickAfter(0.01);
    EXPECT_TRUE(log().contains(QStringLiteral("prefetch started (11 chars, Claude Haiku 4.5)\n")));
    EXPECT_TRUE(shows().isEmpty());
    ASSERT_TRUE(server.waitForRequests(1, 5000));

    tickAfter(0.24);
    EXPECT_TRUE(shows().isEmpty());
    tickAfter(0.01);
    EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    tickFor(1.0);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows().size(), 1);
    EXPECT_FALSE(log().contains(QStringLiteral("rewrite requested")));
    // The next edit is requested; had the ready point asked again, that request would come first.
    type(QStringLiteral("Hello there!"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    EXPECT_EQ(requestedTexts(), (QStringList{QStringLiteral("Hello there"), QStringLiteral("Hello there!")}));
}

// In a Wayland-native window the field's extents are the window's own: the card waits for the
// input method engine's caret, and is then placed from it.
TEST_F(RewriteTiming, AWaylandNativeFieldGetsItsCardOnlyOnceTheEngineReportedACaret)
{
    server.setHandler([](const auto&) { return stalled(); });
    desk.session.sessionKind = DisplaySession::Kind::gnomeWayland;
    desk.session.backends.insert(chat.app.pid(), DisplaySession::Backend::wayland);
    desk.inputMethod.active = true;
    focusBox();
    chat.box.setUnreadable(QStringLiteral("AXInsertionPointPosition"));
    type(QStringLiteral("Hello there"));
    tickFor(1.0);
    EXPECT_EQ(probe().streamCount(), 1); // prefetched all the same
    EXPECT_TRUE(shows().isEmpty());

    desk.inputMethod.caretRect = QRect(500, 900, 1, 20);
    tickAfter(0.1);
    EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});
    const QRectF box = *chat.box.frame();
    EXPECT_EQ(panel.fieldFrame(), QRectF(500, 910 - box.height() / 2, box.width(), box.height()));
}

// Without the engine no card could be taken in a Wayland-native field (the source switched away,
// the engine killed): nothing is sent and nothing shown, and a card on screen goes at the next
// poll. Back on the engine, the draft is requested again.
TEST_F(RewriteTiming, AWaylandNativeFieldIsServedOnlyWhileTheEngineIsActive)
{
    server.setHandler([](const auto&) { return stalled(); });
    desk.session.sessionKind = DisplaySession::Kind::gnomeWayland;
    desk.session.backends.insert(chat.app.pid(), DisplaySession::Backend::wayland);
    desk.inputMethod.caretRect = QRect(500, 900, 1, 20);
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(2.0);
    EXPECT_EQ(requestStarts(), 0);
    EXPECT_TRUE(shows().isEmpty());

    desk.inputMethod.active = true;
    tickFor(0.8);
    EXPECT_EQ(requestStarts(), 1); // the prefetch, shown at the pause
    ASSERT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite ")});

    desk.inputMethod.active = false;
    tickAfter(0.1);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_EQ(probe().streamCount(), 0);
    type(QStringLiteral("Hello there, friend"));
    tickFor(2.0);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows().size(), 1);
}

// KDE Plasma hands a Wayland-native browser's text input to no IBus engine: Scrivlo says so once.
TEST_F(RewriteTiming, AWaylandNativeBrowserOnKdeIsLoggedOnce)
{
    desk.session.sessionKind = DisplaySession::Kind::kdeWayland;
    desk.session.backends.insert(chat.app.pid(), DisplaySession::Backend::wayland);
    EXPECT_FALSE(monitor->unreachableBrowserSeen());
    for (int i = 0; i < 2; ++i) {
        chat.addressBar().focus();
        tickAfter(3.0);
        focusBox();
    }
    EXPECT_TRUE(monitor->unreachableBrowserSeen());
    EXPECT_EQ(log().count(QStringLiteral("KDE Wayland session: a Wayland-native browser cannot be served")),
              1);
}

TEST_F(RewriteTiming, DebounceSettingMovesPrefetchAndReadyPoints)
{
    struct Case {
        int debounceMs;
        double prefetchAt; // < 0: no separate prefetch
        double readyAt;
    };
    const QList<Case> cases = {
        {500, 0.25, 0.5}, {450, 0.2, 0.45}, {300, 0.2, 0.3}, {200, -1, 0.2}, {1500, 1.25, 1.5}};
    server.setHandler([](const auto&) { return stalled(); });
    int draft = 0;
    for (const Case& c : cases) {
        d().setInteger(QStringLiteral("debounceMs"), c.debounceMs);
        focusBox();
        TestEnvironment::clearLog();
        RecordingPanel::calls().clear();
        type(QStringLiteral("Draft number %1").arg(++draft));
        const double first = c.prefetchAt > 0 ? c.prefetchAt : c.readyAt;
        tickAfter(first - 0.01);
        EXPECT_EQ(log(), QString()) << c.debounceMs;
        tickAfter(0.01);
        const QString started =
            c.prefetchAt > 0 ? QStringLiteral("prefetch started") : QStringLiteral("rewrite requested");
        EXPECT_TRUE(log().contains(started)) << c.debounceMs;
        if (c.prefetchAt > 0) {
            tickAfter(c.readyAt - c.prefetchAt - 0.01);
            EXPECT_TRUE(shows().isEmpty()) << c.debounceMs;
            tickAfter(0.01);
        }
        EXPECT_EQ(shows().size(), 1) << c.debounceMs;
    }
}

TEST_F(RewriteTiming, ZeroDebounceIsReadyOnTheNextPoll)
{
    d().setInteger(QStringLiteral("debounceMs"), 0);
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    EXPECT_TRUE(shows().isEmpty());
    tickAfter(0.1);
    EXPECT_TRUE(log().contains(QStringLiteral("rewrite requested (11 chars, Claude Haiku 4.5)")));
    EXPECT_EQ(shows().size(), 1);
}

TEST_F(RewriteTiming, EveryKeystrokeRestartsTheWait)
{
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    for (const char* text : {"Hello t", "Hello th", "Hello the", "Hello ther", "Hello there"})
        type(QString::fromLatin1(text)); // 0.1 s apart: never 0.25 s of quiet
    EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
    tickAfter(0.1);
    EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
    tickAfter(0.15);
    EXPECT_TRUE(log().contains(QStringLiteral("prefetch started (11 chars")));
}

TEST_F(RewriteTiming, LengthLimitsCountTrimmedGraphemesAndTheFieldSize)
{
    struct Case {
        QString draft;
        bool sent;
    };
    d().setInteger(QStringLiteral("maxChars"), 30);
    const QList<Case> cases = {
        {QStringLiteral("  abcdefg   "), false}, // 7 non-blank characters padded to 12
        {QStringLiteral("abcdefgh"), true},      // exactly minChars
        {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), false}, // 7 graphemes, 14 units
        {QString(30, u'x'), true},                                                    // exactly maxChars
        {QString(31, u'y'), false}, // over maxChars: the field is not even read
    };
    server.setHandler([](const auto&) { return stalled(); });
    for (const Case& c : cases) {
        focusBox();
        TestEnvironment::clearLog();
        type(c.draft);
        tickFor(0.6);
        EXPECT_EQ(log().contains(QStringLiteral("prefetch started")), c.sent) << c.draft.toStdString();
    }
}

TEST_F(RewriteTiming, OversizedFieldHidesThePanelWithoutReadingTheValue)
{
    d().setInteger(QStringLiteral("maxChars"), 20);
    server.setHandler([](const auto&) { return stalled(); });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_EQ(shows().size(), 1);
    chat.box.setValue(QString(21, u'z'));
    const int valueReads = desk.accessibility.reads.value(QStringLiteral("AXValue"));
    tickAfter(0.1);
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_EQ(desk.accessibility.reads.value(QStringLiteral("AXValue")), valueReads);
}

TEST_F(RewriteTiming, TextPresentAtFocusIsNeverSent)
{
    focusBox(QStringLiteral("Already written before focus"));
    tickFor(2.0);
    EXPECT_EQ(requestCount(), 0);
    EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
}

TEST_F(RewriteTiming, RewriteInAChatSendsTheConversationAsContext)
{
    chat.received(QStringLiteral("Do you ship to Lyon?"));
    focusBox();
    type(QStringLiteral("Yes we ship there"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    EXPECT_TRUE(server.requests().first().body.contains("Do you ship to Lyon?"));
}

// A browser still placing a message gives no frame for it: the prefetch waits for the whole
// conversation, and the request at the pause goes without one rather than with a guess.
TEST_F(RewriteTiming, APrefetchWaitsForAConversationWithEveryLinePlaced)
{
    server.setHandler([](const auto&) { return stalled(); });
    for (const bool placedInTime : {true, false}) {
        SCOPED_TRACE(placedInTime ? "placed before the pause" : "still unplaced at the pause");
        FakeElement newest = chat.received(placedInTime ? QStringLiteral("Do you ship to Lyon?")
                                                        : QStringLiteral("Do you ship to Nice?"))
                                 .children()
                                 .first();
        const QRectF frame = newest.frame().value();
        newest.setFrame(0, 0, 0, 0); // laid out, not measured yet
        focusBox();
        TestEnvironment::clearLog();
        type(placedInTime ? QStringLiteral("Yes we ship there") : QStringLiteral("Yes we go there"));
        tickFor(0.3); // past the prefetch point
        EXPECT_FALSE(log().contains(QStringLiteral("prefetch started")));
        if (placedInTime)
            newest.setFrame(frame.x(), frame.y(), frame.width(), frame.height());
        tickFor(0.3); // past the pause
        const qsizetype requests = placedInTime ? 1 : 2;
        ASSERT_TRUE(server.waitForRequests(int(requests), 5000));
        const QByteArray body = server.requests().at(requests - 1).body;
        EXPECT_TRUE(log().contains(placedInTime ? QStringLiteral("prefetch started (17 chars")
                                                : QStringLiteral("rewrite requested (15 chars")));
        EXPECT_EQ(body.contains("Do you ship to Lyon?"), placedInTime);
        EXPECT_FALSE(body.contains("Do you ship to Nice?"));
    }
}

using Staleness = MonitorTest;

TEST_F(Staleness, TypingWhileStreamingCancelsAndNothingLateReachesThePanel)
{
    // No prefetch: the panel is up before the first chunk can arrive.
    d().setInteger(QStringLiteral("debounceMs"), 200);
    server.setHandler([](const auto&) {
        return paced({{QStringLiteral("Hel"), 0}, {QStringLiteral("lo"), 400}});
    });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_TRUE(waitForCall(QStringLiteral("update 0 Hel")));

    type(QStringLiteral("Hello there!"));
    EXPECT_EQ(calls().last(), QStringLiteral("hide"));
    EXPECT_TRUE(server.waitForHangUp(5000));
    const qsizetype before = calls().size();
    // The cancelled request's thread ends, and whatever it posted is handled.
    ASSERT_TRUE(waitForRequestsToEnd());
    EXPECT_EQ(calls().size(), before);
    EXPECT_FALSE(log().contains(QStringLiteral("complete (")));
    EXPECT_FALSE(log().contains(QStringLiteral("failed")));
}

TEST_F(Staleness, ALateChunkOfACancelledRequestForTheSameTextStaysOffTheNewCard)
{
    d().setInteger(QStringLiteral("debounceMs"), 200);
    // The server outlives this body and may still answer a request the last tick sent: the count
    // is its own, not this frame's.
    auto served = std::make_shared<std::atomic_int>(0);
    server.setHandler([served](const auto&) {
        return ++*served == 1 ? paced({{QStringLiteral("Old"), 0}}, false) : stalled();
    });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickAfter(0.2); // requested, panel up
    // Its first chunk is on the main queue, not yet handled, when the user edits and edits back.
    const auto start = std::chrono::steady_clock::now();
    while (desk.queue.pendingCount() == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        QThread::msleep(2);
    ASSERT_GT(desk.queue.pendingCount(), 0);
    chat.box.setValue(QStringLiteral("Hello there!"));
    monitor->tick();
    desk.clock.advance(0.2);
    monitor->tick(); // requested
    chat.box.setValue(QStringLiteral("Hello there"));
    desk.clock.advance(0.1);
    monitor->tick();
    desk.clock.advance(0.2);
    monitor->tick(); // the first text again: a new request and a new card
    ASSERT_EQ(shows().size(), 3);
    // The cancelled requests end (the current one stalls): their late chunks are all handled.
    ASSERT_TRUE(waitForRequestsToEnd(1));
    EXPECT_TRUE(RecordingPanel::callsStartingWith(QStringLiteral("update 0 Old")).isEmpty());
}

TEST_F(Staleness, ChunksFillTheBufferWhileHiddenAndAPrefetchThatFinishesOpensTheCompleteCard)
{
    server.setHandler([](const auto&) {
        return ChatCompletionsServer::streamed(
            {QStringLiteral("One"), QStringLiteral(" two"), QStringLiteral(" three")}, 30);
    });
    focusBox();
    type(QStringLiteral("Hello there"));
    tickAfter(0.25); // prefetch, no panel
    ASSERT_TRUE(waitForLog(QStringLiteral("complete (13 chars")));
    EXPECT_EQ(probe().buffer(0), QStringLiteral("One two three"));
    // Finished before the ready point: the panel opens at once with the complete card.
    EXPECT_EQ(shows(), QStringList{QStringLiteral("show Suggested rewrite=One two three*")});
    EXPECT_TRUE(RecordingPanel::callsStartingWith(QStringLiteral("update")).isEmpty());
    tickFor(0.5);
    EXPECT_EQ(requestStarts(), 1);
    EXPECT_EQ(shows().size(), 1);
    type(QStringLiteral("Hello there!"));
    tickFor(0.3);
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    EXPECT_EQ(requestedTexts(), (QStringList{QStringLiteral("Hello there"), QStringLiteral("Hello there!")}));
}

TEST_F(Staleness, CardUpdatesAreThrottledByTheClock)
{
    server.setHandler([](const auto&) {
        return paced({{QStringLiteral("A"), 0}, {QStringLiteral("B"), 150}, {QStringLiteral("C"), 150}},
                     false);
    });
    d().setInteger(QStringLiteral("debounceMs"), 200);
    focusBox();
    type(QStringLiteral("Hello there"));
    tickFor(0.5);
    ASSERT_TRUE(waitForCall(QStringLiteral("update 0 A")));
    // The clock stands still: the next chunk fills the buffer but not the card. (On a busy machine
    // B and C may be handed over in one drain.)
    ASSERT_TRUE(waitFor([&] { return probe().buffer(0).startsWith(QStringLiteral("AB")); }));
    EXPECT_EQ(RecordingPanel::callsStartingWith(QStringLiteral("update")).size(), 1);
    desk.clock.advance(0.09);
    EXPECT_TRUE(waitForCall(QStringLiteral("update 0 ABC")));
}

} // namespace
