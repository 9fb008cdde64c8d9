#include "ax/ChatContext.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Functions, not copies: the marks are statics of another translation unit.
QString you()
{
    return ChatContext::youMark;
}
QString customer()
{
    return ChatContext::customerMark;
}

// A conversation column of messages under the chat page's column, each one static text in a block
// of its own (without a frame, so the text's frame places it) at a given span.
struct Scene {
    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    FakeElement box = chat.messageBox();

    FakeElement text(const QString& value, double left, double right, double y = 200)
    {
        return chat.column.add(QStringLiteral("section")).addText(value, QRectF(left, y, right - left, 20));
    }
    std::optional<ChatConversation> extract() { return ChatContext(desk).extract(box); }
};

TEST(ChatContextTest, MarksBySideOfTheBandAroundTheMessageBox)
{
    Scene s; // box 600 wide at x = 300: band 260-940
    s.text(QStringLiteral("Do you ship to Lyon?"), 300, 500);
    s.text(QStringLiteral("Yes, within two days"), 700, 920);
    s.text(QStringLiteral("TODAY"), 560, 680);
    s.text(QStringLiteral("Chat list entry"), 10, 250); // midpoint 130: outside the column
    s.text(QStringLiteral("Just inside"), 200, 330);    // midpoint 265: inside
    s.text(QStringLiteral("Just outside"), 880, 1010);  // midpoint 945: outside
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text, customer() + QStringLiteral("Do you ship to Lyon?\n") + you() +
                                      QStringLiteral("Yes, within two days\nTODAY\n") + customer() +
                                      QStringLiteral("Just inside"));
    EXPECT_EQ(conversation->lines, 4);
}

TEST(ChatContextTest, ReadsAWebClientConversationInScreenOrderWithoutFurniture)
{
    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    chat.chatListItem(QStringLiteral("Maria Lopez"));
    chat.dateLabel(QStringLiteral("YESTERDAY"));
    chat.received(QStringLiteral("Hi! Do you still make the lemon cake?"));
    chat.sent(QStringLiteral("Yes, every Friday."));
    chat.column.addText(QStringLiteral("typing…"), QRectF(320, 900, 60, 14));
    FakeElement box = chat.messageBox(QStringLiteral("Sure"));

    const std::optional<ChatConversation> conversation = ChatContext(desk).extract(box);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text, QStringLiteral("YESTERDAY\n") + customer() +
                                      QStringLiteral("Hi! Do you still make the lemon cake?\n") + you() +
                                      QStringLiteral("Yes, every Friday."));
    EXPECT_EQ(desk.accessibility.treeReads, 1) << "the walk is announced to the backend";
}

// Whatever a page builds into its message box (the draft's text, a placeholder drawn as a child or
// laid over the box beside it), none of it is conversation, read in bulk or element by element.
TEST(ChatContextTest, NothingOfTheMessageBoxIsConversation)
{
    const QList<std::pair<const char*, std::function<void(Scene&)>>> boxes = {
        {"the draft as a text of the box",
         [](Scene& s) {
             s.box.addText(QStringLiteral("can we deliver on saturday"), QRectF(304, 970, 200, 20));
         }},
        {"a placeholder drawn inside the box",
         [](Scene& s) {
             s.box.add(QStringLiteral("section"))
                 .addText(QStringLiteral("Type a message"), QRectF(304, 970, 120, 20));
         }},
        {"a placeholder laid over the box",
         [](Scene& s) {
             s.chat.column.addText(QStringLiteral("Type a message"), QRectF(304, 970, 120, 20));
         }},
    };
    for (const bool bulk : {false, true}) {
        for (const auto& [what, build] : boxes) {
            SCOPED_TRACE(QStringLiteral("%1, bulk %2").arg(QLatin1String(what)).arg(bulk).toStdString());
            Scene s;
            s.desk.accessibility.bulkTreeReads = bulk;
            s.chat.received(QStringLiteral("Do you ship to Lyon?"));
            s.chat.sent(QStringLiteral("Yes, within two days"));
            build(s);
            const std::optional<ChatConversation> conversation = s.extract();
            ASSERT_TRUE(conversation);
            EXPECT_EQ(conversation->text, customer() + QStringLiteral("Do you ship to Lyon?\n") + you() +
                                              QStringLiteral("Yes, within two days"));
        }
    }
}

// The draft's own lines are left out by where they are in the tree, not only by where they are
// drawn: a line of a long draft scrolled above the box is no message.
TEST(ChatContextTest, ADraftLineScrolledAboveTheBoxIsNoConversation)
{
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk walk" : "descent");
        Scene s; // the box spans y 960-1000
        s.desk.accessibility.bulkTreeReads = bulk;
        s.chat.received(QStringLiteral("Do you ship to Lyon?"));
        s.box.add(QStringLiteral("paragraph"))
            .addText(QStringLiteral("first line of the draft"), QRectF(304, 930, 200, 20));
        const std::optional<ChatConversation> conversation = s.extract();
        ASSERT_TRUE(conversation);
        EXPECT_EQ(conversation->text, customer() + QStringLiteral("Do you ship to Lyon?"));
    }
}

// The band is the box's span and 40 more on each side, its ends included; a text's midpoint
// decides. The marks need more than 60 of room on one side than on the other.
TEST(ChatContextTest, BandAndMarkBoundaries)
{
    struct Case {
        double left;
        double right;
        QString mark;
        bool kept = true;
    };
    // Box 300-900: band 260-940, so L = left - 260 and R = 940 - right.
    const QList<Case> cases = {
        {249, 269, customer(), false}, // midpoint 259, 41 beyond the box
        {250, 270, customer()},        // midpoint 260 = band minimum
        {251, 271, customer()},        // midpoint 261, 39 beyond
        {929, 949, you()},             // midpoint 939, 39 beyond
        {930, 950, you()},             // midpoint 940 = band maximum
        {931, 951, you(), false},      // midpoint 941, 41 beyond
        {360, 781, QString()},         // L 100, R 159
        {360, 780, QString()},         // L 100, R 160: exactly 60 more
        {360, 779, customer()},        // L 100, R 161
        {419, 840, QString()},         // L 159, R 100
        {420, 840, QString()},         // L 160, R 100
        {421, 840, you()},             // L 161, R 100
    };
    Scene s;
    QStringList expected;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString text = QStringLiteral("text %1").arg(i);
        s.text(text, cases[i].left, cases[i].right, 100 + 30 * double(i));
        if (cases[i].kept)
            expected.append(cases[i].mark + text);
    }
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text.split(u'\n'), expected);
}

// A line needs two characters as the user sees them: an emoji of two UTF-16 units is one.
TEST(ChatContextTest, TheShortestLineIsTwoGraphemes)
{
    Scene s;
    s.box.clearFrame(); // no marks
    for (const QString& text :
         {QStringLiteral("k"), QStringLiteral("ok"), QStringLiteral("\U0001F44D"),
          QStringLiteral("\U0001F44D\U0001F44D"), QStringLiteral("e\u0301"), QStringLiteral("e\u0301e")})
        s.text(text, 300, 400);
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text.split(u'\n'),
              (QStringList{QStringLiteral("ok"), QStringLiteral("\U0001F44D\U0001F44D"),
                           QStringLiteral("e\u0301e")}));
}

// A message scrolled out of view keeps its place in the tree; behind the box, it is still a message.
TEST(ChatContextTest, AMessageScrolledBehindTheBoxStays)
{
    FakeDesktop desk;
    FakeBrowserTab tab =
        desk.browser(QStringLiteral("org.chromium.Chromium"), QStringLiteral("https://web.whatsapp.com/"),
                     QStringLiteral("WhatsApp"));
    tab.webArea.add(QStringLiteral("section"))
        .addText(QStringLiteral("Scrolled down"), QRectF(304, 970, 200, 20));
    FakeElement box = tab.webArea.add(QStringLiteral("section"))
                          .addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 960, 600, 40));
    const std::optional<ChatConversation> conversation = ChatContext(desk).extract(box.focus());
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text, customer() + QStringLiteral("Scrolled down"));
}

TEST(ChatContextTest, TrimsAndDropsShortTexts)
{
    Scene s;
    s.text(QStringLiteral("  \n hello there \t\n"), 300, 500);
    s.text(QStringLiteral(" k "), 300, 500).clearFrame(); // too short to need a place
    s.chat.column.add(QStringLiteral("AXStaticText")).setFrame(300, 300, 100, 20); // no value
    ASSERT_TRUE(s.extract());
    EXPECT_EQ(s.extract()->text, customer() + QStringLiteral("hello there"));
}

// A browser that laid a text out a moment ago has not measured it yet; a read without it would
// have a hole or a wrong mark, so there is none until the text has its place, and none is kept
// meanwhile. A text drawn nowhere (an empty label, its extents unreadable) is simply no line.
TEST(ChatContextTest, ALineNotMeasuredYetMakesNoConversationAndOneDrawnNowhereIsLeftOut)
{
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk walk" : "descent");
        Scene s;
        s.desk.accessibility.changes = 3;
        s.desk.accessibility.bulkTreeReads = bulk;
        FakeElement header = s.text(QStringLiteral("Maria Lopez"), 300, 420, 50);
        s.text(QStringLiteral("Maria Lopez:"), 300, 420, 90).clearFrame();
        s.text(QStringLiteral("Do you ship to Lyon?"), 300, 500, 100);
        header.setFrame(0, 0, 0, 0);
        ChatContext context(s.desk);
        EXPECT_FALSE(context.extract(s.box));
        EXPECT_TRUE(context.lastReadWasIncomplete());
        header.setFrame(300, 50, 120, 20);
        const std::optional<ChatConversation> placed = context.extract(s.box);
        ASSERT_TRUE(placed);
        EXPECT_FALSE(context.lastReadWasIncomplete());
        EXPECT_EQ(placed->text, customer() + QStringLiteral("Maria Lopez\n") + customer() +
                                    QStringLiteral("Do you ship to Lyon?"));
    }
}

// Messages as the web client builds them (box 600 wide at x = 300: band 260-940): in each row an
// empty label naming the sender, then the bubble with its text block (texts, emoji drawn as
// pictures and links in one flow), the time and, on sent ones, the tick. A quoted message is a
// button inside the bubble. Each message is one line, marked by its bubble's side.
struct WebClientScene : Scene {
    double y = 100;

    // A bubble spanning [left, right] whose text block holds `flow`: texts, "img:NAME" pictures and
    // "a:TEXT" links, laid out from the block's left edge.
    FakeElement bubble(double left, double right, const QStringList& flow, const QString& tick = QString(),
                       const QString& quoted = QString())
    {
        FakeElement row = chat.column.add(QStringLiteral("table row"));
        row.add(QStringLiteral("section")).setTitle(QStringLiteral("Nadia Rahman:")); // no frame, no text
        FakeElement bubble = row.add(QStringLiteral("section")).setFrame(left, y, right - left, 60);
        if (!quoted.isEmpty()) {
            FakeElement quote =
                bubble.add(QStringLiteral("push button")).setFrame(left + 4, y + 4, right - left - 8, 30);
            quote.addText(QStringLiteral("Nadia Rahman"), QRectF(left + 10, y + 6, 100, 12));
            quote.add(QStringLiteral("section")).addText(quoted, QRectF(left + 10, y + 20, 200, 12));
        }
        FakeElement block =
            bubble.add(QStringLiteral("section")).setFrame(left + 8, y + 36, right - left - 16, 18);
        double x = left + 8;
        for (const QString& piece : flow) {
            const double width = 8.0 * double(piece.size());
            if (piece.startsWith(QStringLiteral("img:")))
                block.add(QStringLiteral("image")).setTitle(piece.mid(4)).setFrame(x, y + 36, 20, 18);
            else if (piece.startsWith(QStringLiteral("a:")))
                block.add(QStringLiteral("link")).addText(piece.mid(2), QRectF(x, y + 36, width, 16));
            else
                block.addText(piece, QRectF(x, y + 37, width, 16));
            x += width;
        }
        bubble.add(QStringLiteral("section"))
            .addText(QStringLiteral("10:04"), QRectF(right - 60, y + 44, 32, 13));
        if (!tick.isEmpty())
            bubble.add(QStringLiteral("section"))
                .setTitle(tick)
                .add(QStringLiteral("image"))
                .setTitle(QStringLiteral("msg-dblcheck"))
                .setFrame(right - 20, y + 44, 16, 11);
        y += 70;
        return bubble;
    }
};

TEST(ChatContextTest, EachMessageOfTheWebClientIsOneLineMarkedByItsBubble)
{
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk walk" : "descent");
        WebClientScene s;
        s.desk.accessibility.bulkTreeReads = bulk;
        s.chat.column.add(QStringLiteral("table row"))
            .add(QStringLiteral("push button"))
            .addText(QStringLiteral("Messages and calls are end-to-end encrypted. Click to learn more."),
                     QRectF(400, 60, 400, 30));
        s.chat.column.add(QStringLiteral("section"))
            .addText(QStringLiteral(
                         "Messages are end-to-end encrypted. No one outside of this chat can read them."),
                     QRectF(400, 80, 400, 30));
        s.bubble(300, 620, {QStringLiteral("Hi! Do you still have the navy scarf?")});
        s.bubble(560, 900,
                 {QStringLiteral("Yes we do "), QStringLiteral("img:\U0001F60A"),
                  QStringLiteral(" it is the last one")},
                 QStringLiteral("Read"));
        // The text does not reach the bubble's right edge: the bubble still sits on the right.
        s.bubble(420, 900,
                 {QStringLiteral("Our price list: "), QStringLiteral("a:https://example.com/alterations")},
                 QStringLiteral("Read"));
        s.bubble(560, 900, {QStringLiteral("Ok")}, QStringLiteral("Delivered"),
                 QStringLiteral("Keep it for me?"));
        s.bubble(300, 520,
                 {QStringLiteral("Thank you so much "),
                  QStringLiteral("img:\U0001F64F. To get missing image descriptions, open the context menu."),
                  QStringLiteral("img:avatar")});
        const std::optional<ChatConversation> conversation = s.extract();
        ASSERT_TRUE(conversation);
        EXPECT_EQ(conversation->text.split(u'\n'),
                  (QStringList{
                      customer() + QStringLiteral("Hi! Do you still have the navy scarf?"),
                      you() + QStringLiteral("Yes we do \U0001F60A it is the last one"),
                      you() + QStringLiteral("Our price list: https://example.com/alterations"),
                      you() + QStringLiteral("Ok"),
                      customer() + QStringLiteral("Thank you so much \U0001F64F"),
                  }));
    }
}

// A block as wide as the column (a header's name, a page's full-width rows) tells no side: the
// text does, as it would without the block.
TEST(ChatContextTest, ABlockAsWideAsTheColumnLeavesTheSideToItsText)
{
    Scene s; // band 260-940
    s.chat.column.add(QStringLiteral("section"))
        .setFrame(270, 40, 660, 30)
        .addText(QStringLiteral("Maria Lopez"), QRectF(280, 45, 100, 20));
    s.chat.column.add(QStringLiteral("section"))
        .setFrame(270, 80, 660, 30)
        .addText(QStringLiteral("Sent from the right"), QRectF(780, 85, 140, 20));
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text.split(u'\n'), (QStringList{customer() + QStringLiteral("Maria Lopez"),
                                                            you() + QStringLiteral("Sent from the right")}));
}

// A tick's label where a page draws it as a text of its own, by itself or at a message's end.
TEST(ChatContextTest, TickLabelsAndClockTimesAtAMessagesEndsAreNoText)
{
    WebClientScene s;
    s.bubble(560, 900, {QStringLiteral("See you at "), QStringLiteral("10:30"), QStringLiteral(" then")});
    s.bubble(560, 900, {QStringLiteral("10:31"), QStringLiteral("Sure thing"), QStringLiteral("Read")});
    s.bubble(560, 900, {QStringLiteral("Delivered")});
    s.bubble(300, 600, {QStringLiteral("read")});
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text.split(u'\n'), (QStringList{
                                                   you() + QStringLiteral("See you at 10:30 then"),
                                                   you() + QStringLiteral("Sure thing"),
                                                   customer() + QStringLiteral("read"),
                                               }));
}

TEST(ChatContextTest, WithoutAFieldFrameEveryTextIsKeptUnmarked)
{
    Scene s;
    s.text(QStringLiteral("left"), 300, 400);
    s.text(QStringLiteral("far away"), 5000, 5100);
    s.box.clearFrame();
    ASSERT_TRUE(s.extract());
    EXPECT_EQ(s.extract()->text, QStringLiteral("left\nfar away"));
}

TEST(ChatContextTest, StaticTextChildrenAreReadToo)
{
    Scene s;
    FakeElement outer = s.text(QStringLiteral("outer"), 300, 400);
    outer.addText(QStringLiteral("inner"), QRectF(300, 220, 100, 20));
    EXPECT_EQ(s.extract()->text,
              customer() + QStringLiteral("outer\n") + customer() + QStringLiteral("inner"));
}

TEST(ChatContextTest, KeepsTheNewestSixtyLines)
{
    Scene s;
    for (int i = 1; i <= 75; ++i)
        s.text(QStringLiteral("message %1").arg(i), 300, 500, 100 + i);
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->lines, 60);
    EXPECT_TRUE(conversation->text.startsWith(customer() + QStringLiteral("message 16\n")));
    EXPECT_TRUE(conversation->text.endsWith(QStringLiteral("message 75")));
}

TEST(ChatContextTest, DropsOldestLinesUntilEightThousandCharacters)
{
    Scene s;
    s.box.clearFrame(); // no marks, so each line is exactly 200 characters
    for (int i = 0; i < 60; ++i)
        s.text(QString(200, QLatin1Char('a' + i % 26)), 300, 500, 100 + i);
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->lines, 39);
    EXPECT_EQ(conversation->text.size(), 39 * 200 + 38);
}

TEST(ChatContextTest, CountsCharactersAsGraphemes)
{
    Scene s;
    s.box.clearFrame();
    // 41 lines of 195 thumbs-up-with-skin-tone (4 UTF-16 units each): 8035 characters joined.
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
    for (int i = 0; i < 41; ++i)
        s.text(thumbs.repeated(195), 300, 500, 100 + i);
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->lines, 40) << "8035 characters is too many, 7839 is not";
}

// The character bound holds whatever the lines: a lone line over it is cut to it, from its start.
TEST(ChatContextTest, ALineOverTheBoundIsCutToIt)
{
    struct Case {
        const char* what;
        QList<qsizetype> lengths; // of the lines, oldest first
        QString expected;         // the lines kept, as letters of their lengths' order
    };
    const QList<Case> cases = {
        {"one line of 9000", {9000}, QString(8000, QLatin1Char('a'))},
        {"exactly the bound", {8000}, QString(8000, QLatin1Char('a'))},
        {"the newest over it alone", {10, 20000}, QString(8000, QLatin1Char('b'))},
        {"sixty lines of 20000", QList<qsizetype>(60, 20000), QString(8000, QLatin1Char('h'))},
        {"two that fit with their line feed",
         {3999, 4000},
         QString(3999, QLatin1Char('a')) + u'\n' + QString(4000, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.box.clearFrame(); // no marks
        for (qsizetype i = 0; i < c.lengths.size(); ++i)
            s.text(QString(c.lengths[i], QLatin1Char('a' + i % 26)), 300, 500, 100 + double(i));
        const std::optional<ChatConversation> conversation = s.extract();
        ASSERT_TRUE(conversation);
        EXPECT_EQ(conversation->text, c.expected);
        EXPECT_EQ(conversation->lines, c.expected.count(u'\n') + 1);
    }
}

TEST(ChatContextTest, TheLineLimitKeepsTheLinesNearestTheBox)
{
    Scene s;
    for (int i = 0; i < 3000; ++i)
        s.text(QStringLiteral("m%1").arg(i), 300, 500);
    const std::optional<ChatConversation> conversation = s.extract();
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(conversation->text.startsWith(customer() + QStringLiteral("m2940\n")));
    EXPECT_TRUE(conversation->text.endsWith(QStringLiteral("m2999")));
}

// The node limit bounds the work from the end nearest the box; a page under it reads whole, in order.
TEST(ChatContextTest, TheNodeLimitLeavesOutTheOldestPartOfThePage)
{
    for (const bool bulk : {false, true}) {
        for (const int silent : {100, 2490}) {
            SCOPED_TRACE(QStringLiteral("bulk %1, %2 silent groups").arg(bulk).arg(silent).toStdString());
            Scene s; // web area, chat list, column, box
            s.desk.accessibility.bulkTreeReads = bulk;
            QStringList expected;
            for (int i = 0; i < 20; ++i) {
                s.text(QStringLiteral("old %1").arg(i), 300, 500);
                expected.append(customer() + QStringLiteral("old %1").arg(i));
            }
            for (int i = 0; i < silent; ++i)
                s.chat.column.add(QStringLiteral("section"));
            for (int i = 0; i < 20; ++i) {
                s.text(QStringLiteral("new %1").arg(i), 300, 500);
                expected.append(customer() + QStringLiteral("new %1").arg(i));
            }
            // From the end: web area, column, 20 new texts, then 2478 of the groups.
            if (silent > 2478)
                expected = expected.mid(20);
            const std::optional<ChatConversation> conversation = s.extract();
            ASSERT_TRUE(conversation);
            EXPECT_EQ(conversation->text, expected.join(u'\n'));
        }
    }
}

// The 2,500th node read is the last: a text read as the 2,501st is left out.
TEST(ChatContextTest, TheNodeLimitIsExact)
{
    for (const bool bulk : {false, true}) {
        for (const int visitedAt : {2499, 2500, 2501}) {
            SCOPED_TRACE(QStringLiteral("bulk %1, read as node %2").arg(bulk).arg(visitedAt).toStdString());
            Scene s;
            s.desk.accessibility.bulkTreeReads = bulk;
            // From the end: web area, column, "newest", the silent groups, then "target".
            s.chat.column.addText(QStringLiteral("target"), QRectF(300, 100, 100, 20));
            for (int i = 0; i < visitedAt - 4; ++i)
                s.chat.column.add(QStringLiteral("section"));
            s.chat.column.addText(QStringLiteral("newest"), QRectF(300, 200, 100, 20));
            const std::optional<ChatConversation> conversation = s.extract();
            ASSERT_TRUE(conversation);
            // The texts' block is the column, which spans the band: the texts tell their side.
            const QString newest = customer() + QStringLiteral("newest");
            EXPECT_EQ(conversation->text,
                      visitedAt <= 2500 ? customer() + QStringLiteral("target\n") + newest : newest);
        }
    }
}

TEST(ChatContextTest, StopsBelowDepthTwentyOne)
{
    Scene s; // the web area is depth 0, the column depth 1
    FakeElement at = s.chat.column;
    for (int depth = 2; depth <= 20; ++depth)
        at = at.add(QStringLiteral("section"));
    at.addText(QStringLiteral("depth 21"), QRectF(300, 200, 100, 20));
    at.add(QStringLiteral("section")).addText(QStringLiteral("depth 22"), QRectF(300, 200, 100, 20));
    ASSERT_TRUE(s.extract());
    EXPECT_EQ(s.extract()->text, customer() + QStringLiteral("depth 21"));
}

// A backend that answers the walk in bulk must give the same conversation, limits included,
// whether the order comes whole or in parts; when a part cannot be read, the walk is read by read.
TEST(ChatContextTest, BulkWalkOrderReadsTheSameAsTheDescent)
{
    struct Backend {
        const char* what;
        bool bulk;
        int partSize;
        std::optional<int> partsAnswered;
    };
    const Backend backends[] = {
        {"read by read", false, 0, std::nullopt},        {"the whole order at once", true, 0, std::nullopt},
        {"parts of one element", true, 1, std::nullopt}, {"parts of 37 elements", true, 37, std::nullopt},
        {"the fourth part failing", true, 37, 3},        {"the first part failing", true, 37, 0},
    };
    for (const bool deep : {false, true}) {
        std::optional<QString> expected;
        for (const Backend& backend : backends) {
            SCOPED_TRACE(
                QStringLiteral("%1, deep %2").arg(QLatin1String(backend.what)).arg(deep).toStdString());
            Scene s;
            s.desk.accessibility.bulkTreeReads = backend.bulk;
            s.desk.accessibility.bulkPartSize = backend.partSize;
            s.desk.accessibility.bulkPartsAnswered = backend.partsAnswered;
            for (int i = 0; i < 900; ++i) {
                if (i % 7 == 0)
                    s.chat.dateLabel(QStringLiteral("DAY %1").arg(i));
                if (i % 2)
                    s.chat.sent(QStringLiteral("sent %1").arg(i));
                else
                    s.chat.received(QStringLiteral("received %1").arg(i));
            }
            FakeElement at = s.chat.column;
            for (int depth = 2; depth <= (deep ? 25 : 5); ++depth)
                at = at.add(QStringLiteral("section"));
            at.addText(QStringLiteral("deep text"), QRectF(300, 200, 100, 20));
            const std::optional<ChatConversation> conversation = s.extract();
            ASSERT_TRUE(conversation);
            EXPECT_EQ(conversation->lines, ChatContext::maxReturnedLines);
            if (!expected)
                expected = conversation->text;
            EXPECT_EQ(conversation->text, *expected);
        }
    }
}

// While the backend reads the same tree with the same answers and the box stays, the last
// conversation is given again without a walk; any of them changing walks again.
TEST(ChatContextTest, BulkConversationIsGivenAgainWhileTheTreeAndTheBoxStay)
{
    const QList<std::pair<const char*, std::function<void(Scene&)>>> changes = {
        {"nothing", [](Scene&) {}},
        {"another generation", [](Scene& s) { s.desk.accessibility.bulkGeneration = 8; }},
        {"the box moved", [](Scene& s) { s.box.setFrame(QRectF(300, 900, 600, 40)); }},
        {"no generation", [](Scene& s) { s.desk.accessibility.bulkGeneration.reset(); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        Scene s;
        s.desk.accessibility.bulkTreeReads = true;
        s.desk.accessibility.bulkGeneration = 7;
        s.chat.received(QStringLiteral("Do you ship to Lyon?"));
        ChatContext chat(s.desk);
        const std::optional<ChatConversation> first = chat.extract(s.box);
        ASSERT_TRUE(first);
        s.chat.received(QStringLiteral("A change no generation told of"));
        change(s);
        const qsizetype walked = s.desk.accessibility.prefetches.size();
        const std::optional<ChatConversation> second = chat.extract(s.box);
        ASSERT_TRUE(second);
        const bool again = QLatin1String(what) != QLatin1String("nothing");
        EXPECT_EQ(s.desk.accessibility.prefetches.size() > walked, again);
        EXPECT_EQ(second->text == first->text, !again);
    }
}

// Frames are asked of the texts that hold something but a clock time or a tick's label, and of the
// blocks they stand in; nothing of an image that is no emoji.
TEST(ChatContextTest, BulkWalkAsksFramesOnlyOfTextsThatCanBecomeLinesAndTheirBlocks)
{
    Scene s;
    s.desk.accessibility.bulkTreeReads = true;
    FakeElement bubble = s.chat.received(QStringLiteral("Hello"), QStringLiteral("9:41"));
    const FakeElement x = s.text(QStringLiteral("x"), 300, 400); // too short alone
    bubble.add(QStringLiteral("image")).setTitle(QStringLiteral("msg-dblcheck")).setFrame(300, 300, 16, 11);
    ASSERT_TRUE(s.extract());
    const auto& hints = s.desk.accessibility.prefetches;
    ASSERT_EQ(hints.size(), 3);
    EXPECT_EQ(hints[0].second, QStringList{QStringLiteral("AXValue")});
    EXPECT_EQ(hints[0].first.size(), 3);
    EXPECT_EQ(hints[1].second, QStringList{QStringLiteral("AXTitle")});
    EXPECT_EQ(hints[2].second, (QStringList{QStringLiteral("AXPosition"), QStringLiteral("AXSize")}));
    const AXElement hello = bubble.children().first().ax();
    EXPECT_EQ(hints[2].first, (QList<AXElement>{x.ax(), x.parent().ax(), hello, bubble.ax()}));
    EXPECT_EQ(ChatContext(s.desk).extract(s.box)->text, ChatContext::customerMark + QStringLiteral("Hello"));
}

// Read element by element, a conversation is walked again only when the backend reports a change
// outside the message box, the newest lines moved or the box did; else the last one is given again.
TEST(ChatContextTest, KeepsAConversationUntilAChangeOrAMove)
{
    struct Case {
        const char* what;
        std::function<void(Scene&, FakeElement& newest)> change;
        QString expected;
        bool walkedAgain = true;
    };
    const QString older = customer() + QStringLiteral("Do you ship to Lyon?");
    const QString newer = you() + QStringLiteral("Yes, within two days");
    const QList<Case> cases = {
        {"nothing", [](Scene&, FakeElement&) {}, older + u'\n' + newer, false},
        {"a letter typed into the box",
         [](Scene& s, FakeElement&) {
             s.box.setValue(QStringLiteral("O"));
             s.desk.accessibility.changeSources.append(s.box);
         },
         older + u'\n' + newer, false},
        {"a line of the draft changed inside the box",
         [](Scene& s, FakeElement&) {
             FakeElement line = s.box.add(QStringLiteral("AXGroup")).addText(QStringLiteral("Ok"), QRectF());
             s.desk.accessibility.changeSources.append(line);
         },
         older + u'\n' + newer, false},
        {"a reported change",
         [](Scene& s, FakeElement& newest) {
             newest.setValue(QStringLiteral("Yes, within three days"));
             ++*s.desk.accessibility.changes;
         },
         older + u'\n' + you() + QStringLiteral("Yes, within three days")},
        {"a message changed, and a letter was typed",
         [](Scene& s, FakeElement& newest) {
             newest.setValue(QStringLiteral("Yes, within a week"));
             s.desk.accessibility.changeSources.append({s.box, newest, s.box});
         },
         older + u'\n' + you() + QStringLiteral("Yes, within a week")},
        {"a message came in beside the box",
         [](Scene& s, FakeElement&) {
             s.text(QStringLiteral("See you then"), 300, 500, 300);
             s.desk.accessibility.changeSources.append(s.chat.column);
         },
         older + u'\n' + newer + u'\n' + customer() + QStringLiteral("See you then")},
        {"the newest line left the column",
         [](Scene&, FakeElement& newest) { newest.setFrame(1000, 200, 200, 20); }, older},
        {"the message box moved", [](Scene& s, FakeElement&) { s.box.setFrame(700, 900, 600, 40); },
         customer() + QStringLiteral("Yes, within two days")}, // the column is 660-1340 now
        {"a change the backend cannot count",
         [](Scene& s, FakeElement& newest) {
             s.desk.accessibility.changes.reset();
             newest.setValue(QStringLiteral("Yes, tomorrow"));
         },
         older + u'\n' + you() + QStringLiteral("Yes, tomorrow")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.desk.accessibility.changes = 7;
        s.text(QStringLiteral("Do you ship to Lyon?"), 300, 500, 100);
        FakeElement newest = s.text(QStringLiteral("Yes, within two days"), 700, 920, 200);
        ChatContext context(s.desk);
        ASSERT_TRUE(context.extract(s.box));
        const int walked = s.desk.accessibility.reads.value(QStringLiteral("AXChildren"));
        c.change(s, newest);
        const std::optional<ChatConversation> again = context.extract(s.box);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text, c.expected);
        EXPECT_EQ(s.desk.accessibility.reads.value(QStringLiteral("AXChildren")) != walked, c.walkedAgain)
            << "walked again exactly when something outside the box changed";
    }
}

// The box grown taller (a second line of draft) covers a text laid beside it, which is the box's
// own then: events from the box change nothing the walk reads, but its frame does.
TEST(ChatContextTest, AKeptConversationFollowsTheBoxGrowingOverATextBesideIt)
{
    Scene s;
    s.desk.accessibility.changes = 2;
    s.text(QStringLiteral("Do you ship to Lyon?"), 300, 500, 100);
    s.text(QStringLiteral("Shift+Enter for a new line"), 320, 560, 930);
    ChatContext context(s.desk);
    const std::optional<ChatConversation> first = context.extract(s.box);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, customer() + QStringLiteral("Do you ship to Lyon?\n") + customer() +
                               QStringLiteral("Shift+Enter for a new line"));
    s.box.setValue(QStringLiteral("Yes\nand")).setFrame(300, 900, 600, 100);
    s.desk.accessibility.changeSources.append(s.box);
    const std::optional<ChatConversation> grown = context.extract(s.box);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->text, customer() + QStringLiteral("Do you ship to Lyon?"));
}

TEST(ChatContextTest, AbsentWithoutRootOrLines)
{
    Scene s;
    EXPECT_FALSE(s.extract()) << "no line";

    FakeDesktop desk;
    FakeElement orphan = desk.app(QStringLiteral("org.example.Tool"), QStringLiteral("Tool"))
                             .element()
                             .add(QStringLiteral("AXTextField"));
    EXPECT_FALSE(ChatContext(desk).extract(orphan)) << "no web area and no window";
}

TEST(ChatContextTest, NativeAppReadsItsWindow)
{
    FakeDesktop desk;
    FakeChatPage chat = desk.nativeWhatsApp();
    chat.received(QStringLiteral("Hello from the app"));
    const std::optional<ChatConversation> conversation = ChatContext(desk).extract(chat.messageBox());
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->text, customer() + QStringLiteral("Hello from the app"));
}

TEST(ChatContextTest, HashFollowsTheText)
{
    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    chat.received(QStringLiteral("first message"));
    FakeElement box = chat.messageBox();
    ChatContext context(desk);
    const ChatConversation before = *context.extract(box);
    EXPECT_EQ(context.extract(box)->hash, before.hash);
    chat.sent(QStringLiteral("a new one"));
    const ChatConversation after = *context.extract(box);
    EXPECT_NE(after.text, before.text);
    EXPECT_NE(after.hash, before.hash);
}

struct NoiseCase {
    QString text;
    bool noise;
};

class NoiseTest : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseTest, Classifies)
{
    EXPECT_EQ(ChatContext::isNoise(GetParam().text), GetParam().noise) << GetParam().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NoiseTest,
    ::testing::Values(NoiseCase{QStringLiteral("9:41"), true}, NoiseCase{QStringLiteral("09:41 PM"), true},
                      NoiseCase{QStringLiteral("9:41 am"), true}, NoiseCase{QStringLiteral("9:41am"), true},
                      NoiseCase{QStringLiteral("9:41 Am"), false}, NoiseCase{QStringLiteral("123:41"), false},
                      NoiseCase{QStringLiteral("12"), true}, NoiseCase{QStringLiteral("Online"), true},
                      NoiseCase{QStringLiteral("typing…"), true},
                      NoiseCase{QStringLiteral("Typing..."), true},
                      NoiseCase{QStringLiteral("recording audio…"), true},
                      NoiseCase{QStringLiteral("Click here for contact info"), true},
                      NoiseCase{QStringLiteral("3 unread messages"), true},
                      NoiseCase{QStringLiteral("1 UNREAD MESSAGE"), true},
                      NoiseCase{QStringLiteral("Online now"), false}, NoiseCase{QStringLiteral("ok"), false},
                      NoiseCase{QStringLiteral("\u0669\u0664"), true},         // Arabic-Indic digits
                      NoiseCase{QStringLiteral("\U0001D7D9\U0001D7DA"), true}, // digits beyond 16 bits
                      NoiseCase{QStringLiteral("\u0669:\u0664\u0661 PM"), true},
                      NoiseCase{QStringLiteral("9:4"), false}, NoiseCase{QStringLiteral("9:411"), false},
                      NoiseCase{QStringLiteral(":41"), false}, NoiseCase{QStringLiteral("9:41 "), false},
                      NoiseCase{QStringLiteral("9:41  PM"), false},
                      NoiseCase{QStringLiteral("9:41 PMs"), false}, NoiseCase{QStringLiteral("12a"), false},
                      NoiseCase{QStringLiteral("unread messages"), false},
                      NoiseCase{QStringLiteral("2 unread messagess"), false},
                      NoiseCase{QStringLiteral("see you at 9:41"), false}));

struct ChatAppCase {
    const char* name;
    QString identifier;
    std::optional<QString> url; // of the web area; none: no readable URL
    QString title;
    bool chat;
    bool webArea = true; // false: the field sits in the window with no web area above it
};

class ChatAppTest : public ::testing::TestWithParam<ChatAppCase> {};

TEST_P(ChatAppTest, Decides)
{
    const ChatAppCase& c = GetParam();
    FakeDesktop desk;
    FakeElement field;
    if (c.webArea) {
        FakeBrowserTab tab = desk.browser(c.identifier, c.url.value_or(QString()), c.title);
        if (!c.url)
            tab.webArea.setUnreadable(QStringLiteral("AXURL"));
        field = tab.field(QStringLiteral("AXTextArea"), QString(), QRectF(300, 900, 600, 40));
    } else {
        field = desk.app(c.identifier, QStringLiteral("Chats"))
                    .window(c.title)
                    .add(QStringLiteral("section"))
                    .addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 900, 600, 40));
    }
    EXPECT_EQ(ChatContext(desk).isChatApp(field), c.chat);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ChatAppTest,
    ::testing::Values(
        ChatAppCase{"WebClientHost", "org.chromium.Chromium", QStringLiteral("https://web.whatsapp.com/"),
                    "Chromium", true},
        ChatAppCase{"HostContainsWebClientHost", "org.mozilla.firefox",
                    QStringLiteral("https://web.whatsapp.com.example/x"), "x", true},
        ChatAppCase{"OtherSiteTitleSaysWhatsApp", "org.chromium.Chromium",
                    QStringLiteral("https://news.example/whatsapp"), "WHATSAPP news", false},
        ChatAppCase{"NoHost", "org.chromium.Chromium", QStringLiteral("about:blank"), "WhatsApp", false},
        ChatAppCase{"NoUrlTitleSaysWhatsApp", "org.chromium.Chromium", std::nullopt,
                    "(3) WhatsApp - Chromium", true},
        ChatAppCase{"NoUrlOtherTitle", "org.chromium.Chromium", std::nullopt, "Inbox - Chromium", false},
        ChatAppCase{"BrowserWithoutWebAreaTitleSaysWhatsApp", "org.chromium.Chromium", std::nullopt,
                    "WhatsApp - Chromium", true, false},
        // Desktop clients that show the web client in a web view of their own.
        ChatAppCase{"WebViewOnWebClientHost", "org.example.Chats",
                    QStringLiteral("https://web.whatsapp.com/"), "Chats", true},
        ChatAppCase{"UnidentifiedWebViewOnWebClientHost", "", QStringLiteral("https://web.whatsapp.com/"),
                    "Chats", true},
        ChatAppCase{"WebViewOnOtherHostTitleSaysWhatsApp", "org.example.Chats",
                    QStringLiteral("https://chat.example/"), "WhatsApp", false},
        ChatAppCase{"WebViewNoHost", "org.example.Chats",
                    QStringLiteral("file:///usr/share/chats/index.html"), "WhatsApp", false},
        ChatAppCase{"WebViewNoUrlTitleSaysWhatsApp", "org.example.Chats", std::nullopt, "WhatsApp", false},
        ChatAppCase{"NoWebAreaTitleSaysWhatsApp", "org.example.Notes", std::nullopt, "WhatsApp notes", false,
                    false},
        ChatAppCase{"IdentifierPrefixIsCaseSensitive", "Net.WhatsApp.WhatsApp", std::nullopt, "Chats", false,
                    false},
        ChatAppCase{"IdentifierHoldingThePrefixLaterIsNot", "org.example.net.whatsapp", std::nullopt, "Chats",
                    false, false},
        ChatAppCase{"NativeClient", "net.whatsapp.WhatsApp", std::nullopt, "Chats", true},
        ChatAppCase{"NativeClientWithoutWebArea", "net.whatsapp.WhatsApp", std::nullopt, "Chats", true,
                    false}),
    [](const auto& param) { return std::string(param.param.name); });

struct ChatClientCase {
    const char* name;
    QString identifier;
    QString appName;
    QStringList windowClass;
    std::optional<QString> url; // of the web area; none: no readable URL
    QString pageTitle;          // the web area's own title
    bool chat;
};

class ChatClientTest : public ::testing::TestWithParam<ChatClientCase> {};

// A desktop client whose web view (Qt WebEngine's bridge) tells no page address, in a window that
// is not titled WhatsApp.
TEST_P(ChatClientTest, KnownByWhoItIs)
{
    const ChatClientCase& c = GetParam();
    FakeDesktop desk;
    FakeApp app = desk.app(c.identifier, c.appName).setWindowClass(c.windowClass);
    FakeElement area = app.window(QStringLiteral("Chats"))
                           .add(QStringLiteral("AXWebArea"))
                           .setFrame(0, 0, 1280, 860)
                           .setTitle(c.pageTitle);
    if (c.url)
        area.setUrl(*c.url);
    else
        area.setUnreadable(QStringLiteral("AXURL"));
    FakeElement box = area.add(QStringLiteral("section"))
                          .addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 800, 600, 40));
    EXPECT_EQ(ChatContext(desk).isChatApp(box), c.chat);
}

const QStringList python = {QStringLiteral("python3.11"), QStringLiteral("Python3.11")};

INSTANTIATE_TEST_SUITE_P(
    Clients, ChatClientTest,
    ::testing::Values(
        ChatClientCase{"FlatpakId", "com.rtosta.zapzap", "Chats", python, std::nullopt, "WhatsApp", true},
        ChatClientCase{"ApplicationName", "", "ZapZap", python, std::nullopt, "WhatsApp", true},
        ChatClientCase{"ApplicationNameInOtherCase", "", "zapzap", {}, std::nullopt, "(2) WhatsApp", true},
        ChatClientCase{"WindowClass", "", "python3.11", {"zapzap", "ZapZap"}, std::nullopt, "WhatsApp", true},
        ChatClientCase{
            "WindowClassName", "", "python3.11", {"main.py", "ZapZap"}, std::nullopt, "WhatsApp", true},
        ChatClientCase{"PageWithoutTitle", "com.rtosta.zapzap", "ZapZap", {}, std::nullopt, "", true},
        ChatClientCase{"ClientOnAnotherSite",
                       "",
                       "ZapZap",
                       {"zapzap", "ZapZap"},
                       std::nullopt,
                       "Example Shop - Sign in",
                       false},
        ChatClientCase{"ClientWithReadableOtherUrl",
                       "",
                       "ZapZap",
                       {"zapzap", "ZapZap"},
                       QStringLiteral("https://shop.example.test/"),
                       "WhatsApp",
                       false},
        ChatClientCase{"PythonProcessWithReadableOtherUrl", "", "python3.11", python,
                       QStringLiteral("https://shop.example.test/"), "WhatsApp", false},
        ChatClientCase{"UnknownPythonProcess", "", "python3.11", python, std::nullopt, "WhatsApp", false},
        ChatClientCase{
            "NameContainingTheClientName", "", "ZapZap Notes", {"notes"}, std::nullopt, "WhatsApp", false},
        ChatClientCase{"IdentifierPrefixIsNoMatch",
                       "com.rtosta.zapzap.Devel.Other",
                       "Other",
                       {},
                       std::nullopt,
                       "WhatsApp",
                       false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ChatContextTest, ClientKnownByWhoItIsWithoutAWebArea)
{
    FakeDesktop desk;
    FakeElement box = desk.app(QString(), QStringLiteral("ZapZap"))
                          .window(QStringLiteral("ZapZap"))
                          .add(QStringLiteral("section"))
                          .addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 800, 600, 40));
    EXPECT_TRUE(ChatContext(desk).isChatApp(box));
}

TEST(ChatContextTest, NativeClientNeedsNoTreeReads)
{
    FakeDesktop desk;
    FakeElement box = desk.nativeWhatsApp().messageBox();
    EXPECT_TRUE(ChatContext(desk).isChatApp(box));
    EXPECT_EQ(desk.accessibility.reads.value(QStringLiteral("AXRole")), 0);
    EXPECT_EQ(desk.accessibility.reads.value(QStringLiteral("AXParent")), 0);
}

TEST(ChatContextTest, TitleFallsBackToTheContainingWindow)
{
    FakeDesktop desk;
    FakeBrowserTab tab =
        desk.browser(QStringLiteral("org.chromium.Chromium"), QString(), QStringLiteral("WhatsApp"));
    tab.webArea.setUnreadable(QStringLiteral("AXURL"));
    tab.app.setFocusedWindow(FakeElement()); // no focused window known
    FakeElement field = tab.field(QStringLiteral("AXTextArea"), QString(), QRectF(300, 900, 600, 40));
    EXPECT_TRUE(ChatContext(desk).isChatApp(field));
}

// Without an address, the application's focused window is asked first: the field's own window may
// be another one of the browser's.
TEST(ChatContextTest, TitleOfTheFocusedWindowCounts)
{
    FakeDesktop desk;
    FakeBrowserTab tab =
        desk.browser(QStringLiteral("org.chromium.Chromium"), QString(), QStringLiteral("Inbox - Chromium"));
    tab.webArea.setUnreadable(QStringLiteral("AXURL"));
    FakeElement field = tab.field(QStringLiteral("AXTextArea"), QString(), QRectF(300, 900, 600, 40));
    tab.app.window(QStringLiteral("WhatsApp - Chromium")); // the application's focused window now
    EXPECT_TRUE(ChatContext(desk).isChatApp(field));
}

// The element's own "AXWindow" answer comes first; without one, the element and 24 ancestors are
// searched for a window.
TEST(ChatContextTest, ContainingWindowAsksTheElementFirstThenSearchesTwentyFive)
{
    FakeDesktop desk;
    FakeApp app = desk.app(QStringLiteral("org.example.Chats"), QStringLiteral("Chats"));
    FakeElement window = app.window(QStringLiteral("Chats"));
    const FakeElement other = app.window(QStringLiteral("Other"));
    ChatContext context(desk);
    FakeElement at = window;
    for (int sections = 1; sections <= 40; ++sections) {
        at = at.add(QStringLiteral("section"));
        const int elements = sections + 2;
        if (elements == 25 || elements == 26) {
            FakeElement unanswered =
                at.add(QStringLiteral("AXTextField")).setUnreadable(QStringLiteral("AXWindow"));
            // The field, the sections, then the window.
            EXPECT_EQ(context.containingWindow(unanswered),
                      elements == 25 ? std::optional<AXElement>(window.ax()) : std::nullopt)
                << "the window is element " << elements << " of the search";
        }
    }
    EXPECT_EQ(context.containingWindow(at.add(QStringLiteral("AXTextField"))), window.ax()) << "40 deep";
    FakeElement told = window.add(QStringLiteral("AXTextField"))
                           .setRawAttribute(QStringLiteral("AXWindow"), AXValue(other.ax()));
    EXPECT_EQ(context.containingWindow(told), other.ax());
}

TEST(ChatContextTest, WebAreaAndWindowSearchesAreBounded)
{
    FakeDesktop desk;
    FakeBrowserTab tab = desk.browser();
    FakeElement at = tab.webArea;
    for (int i = 0; i < 28; ++i)
        at = at.add(QStringLiteral("section"));
    FakeElement near = at.add(QStringLiteral("AXTextField")); // the 30th element up is the web area
    FakeElement far = at.add(QStringLiteral("section")).add(QStringLiteral("AXTextField"));
    ChatContext context(desk);
    EXPECT_EQ(context.webArea(near), tab.webArea.ax());
    EXPECT_FALSE(context.webArea(far));

    far.setUnreadable(QStringLiteral("AXWindow"));
    EXPECT_FALSE(context.containingWindow(far)) << "the window is more than 24 ancestors up";
    near.setUnreadable(QStringLiteral("AXWindow"));
    EXPECT_FALSE(context.containingWindow(near));
    FakeElement shallow =
        tab.webArea.add(QStringLiteral("AXTextField")).setUnreadable(QStringLiteral("AXWindow"));
    EXPECT_EQ(context.containingWindow(shallow), tab.window.ax());
}

} // namespace
