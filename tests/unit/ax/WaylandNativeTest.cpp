// Fields of Wayland-native windows: insertion through the input method engine and frames on
// screen from its caret.
#include "ax/AXText.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using Backend = DisplaySession::Backend;

QStringList logMessages()
{
    QStringList messages;
    for (const QString& line : TestEnvironment::readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages.append(line.section(QLatin1Char(' '), 2)); // drop the date and time
    return messages;
}

// Chromium on a GNOME Wayland session: its window's extents start at 0,0 wherever it is.
class WaylandNativeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::clearLog();
        desk.session.sessionKind = DisplaySession::Kind::gnomeWayland;
        desk.session.backends.insert(chat.app.pid(), Backend::wayland);
        desk.inputMethod.active = true;
        desk.pasteboard.items = userClipboard;
    }

    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    AXText ax{desk};
    const Pasteboard::Items userClipboard = {{QStringLiteral("text/plain"), QByteArray("user's text")}};
};

const QString suggestion = QStringLiteral("Thanks, see you Friday!");

TEST_F(WaylandNativeTest, TheEngineReplacesTheDraftWithoutTheClipboardOrKeys)
{
    const FakeElement box = chat.messageBox(QStringLiteral("thx see u fri"));
    ax.insert(suggestion, box);
    desk.runFor(1.0);
    EXPECT_EQ(box.value(), suggestion);
    EXPECT_EQ(desk.inputMethod.requests,
              (QStringList{QStringLiteral("delete 14 14"), QStringLiteral("commit ") + suggestion}));
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
    EXPECT_TRUE(desk.keys.pressed.isEmpty());
    EXPECT_EQ(desk.journal, QStringList());
    EXPECT_EQ(logMessages(),
              (QStringList{QStringLiteral("Wayland-native field, inserting via the input method"),
                           QStringLiteral("inserted via the input method")}));
}

// A deletion reaches only the caret's paragraph: another round, reaching further, takes the rest;
// a draft that never clears gets no text mixed into it.
TEST_F(WaylandNativeTest, DeletionRoundsUntilTheFieldReadsEmptyOrGiveUp)
{
    const QString draft = QStringLiteral("first line\nsecond line");
    struct Case {
        qint64 limit;
        QStringList requests;
        QString value;
        QString lastLog;
    };
    const Case cases[] = {
        {12,
         {QStringLiteral("delete 23 23"), QStringLiteral("delete 44 44"),
          QStringLiteral("commit ") + suggestion},
         suggestion,
         QStringLiteral("inserted via the input method")},
        {0,
         {QStringLiteral("delete 23 23"), QStringLiteral("delete 92 92"), QStringLiteral("delete 368 368")},
         draft,
         QStringLiteral("insert failed: the draft did not clear (22 chars left)")},
    };
    for (const Case& c : cases) {
        TestEnvironment::clearLog();
        desk.inputMethod.requests.clear();
        desk.inputMethod.deleteLimit = c.limit;
        const FakeElement box = chat.messageBox(draft);
        ax.insert(suggestion, box);
        desk.runFor(5.0);
        EXPECT_EQ(desk.inputMethod.requests, c.requests) << c.limit;
        EXPECT_EQ(box.value(), c.value) << c.limit;
        EXPECT_EQ(logMessages().last(), c.lastLog) << c.limit;
    }
}

// Nothing is typed into a field that lost focus or through an engine that is off or refuses; every
// failure says so in the log.
TEST_F(WaylandNativeTest, InsertionFailuresAreLoggedAndLeaveTheDraft)
{
    struct Case {
        const char* name;
        std::function<void(FakeElement&)> arrange;
        QString lastLog;
        QString value;
    };
    const QString draft = QStringLiteral("thx");
    const Case cases[] = {
        {"inactive", [&](FakeElement&) { desk.inputMethod.active = false; },
         QStringLiteral("insert failed: a Wayland-native field, and the Scrivlo input source is not active"),
         draft},
        {"refused", [&](FakeElement&) { desk.inputMethod.refuses = true; },
         QStringLiteral("insert failed: the input method refused the deletion"), draft},
        {"focus moved", [&](FakeElement&) { chat.addressBar().focus(); },
         QStringLiteral("insert aborted: focus moved"), draft},
    };
    for (const Case& c : cases) {
        TestEnvironment::clearLog();
        desk.inputMethod.active = true;
        desk.inputMethod.refuses = false;
        FakeElement box = chat.messageBox(draft);
        c.arrange(box);
        ax.insert(suggestion, box);
        desk.runFor(3.0);
        EXPECT_EQ(logMessages().last(), c.lastLog) << c.name;
        EXPECT_EQ(box.value(), c.value) << c.name;
        EXPECT_EQ(desk.pasteboard.items, userClipboard) << c.name;
    }
}

// The window sits at 200,150 on screen; accessibility draws the caret at 40,700 in it.
TEST_F(WaylandNativeTest, ScreenFrameFollowsTheEnginesCaret)
{
    FakeElement box = chat.messageBox(QStringLiteral("hello"));
    box.setFrame(30, 690, 600, 40);
    EXPECT_EQ(ax.screenFrame(box), std::nullopt); // no caret reported yet: no place to show a card

    desk.inputMethod.caretRect = QRect(240, 850, 1, 19);
    box.setRawAttribute(QStringLiteral("AXInsertionPointPosition"), QPointF(40, 700));
    EXPECT_EQ(ax.screenFrame(box), QRectF(230, 840, 600, 40));
    // No caret drawn by accessibility (an empty field): the caret's line is the field's middle.
    box.setUnreadable(QStringLiteral("AXInsertionPointPosition"));
    EXPECT_EQ(ax.screenFrame(box), QRectF(240, 839.5, 600, 40));

    desk.session.backends.insert(chat.app.pid(), Backend::x11); // the same browser on XWayland
    EXPECT_EQ(ax.screenFrame(box), QRectF(30, 690, 600, 40));
}

} // namespace
