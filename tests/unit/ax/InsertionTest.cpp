#include "ax/AXText.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using Key = KeySynth::Key;
using Modifier = KeySynth::Modifier;

QStringList logMessages()
{
    QStringList messages;
    for (const QString& line : TestEnvironment::readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages.append(line.section(QLatin1Char(' '), 2)); // drop the date and time
    return messages;
}

class InsertionTest : public ::testing::Test {
protected:
    void SetUp() override { TestEnvironment::clearLog(); }

    // A native editor's field whose value can be written.
    FakeElement editorField(const QString& value)
    {
        return desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
            .window(QStringLiteral("Notes"))
            .addField(QStringLiteral("AXTextArea"), value, QRectF(100, 100, 400, 200))
            .focus();
    }

    FakeDesktop desk;
    AXText ax{desk};
};

const Pasteboard::Items userClipboard = {{QStringLiteral("image/png"), QByteArray("\x89PNG-bytes")},
                                         {QStringLiteral("text/plain"), QByteArray("user's text")}};
const QString suggestion = QStringLiteral("Thanks, see you Friday!");

TEST_F(InsertionTest, BrowserFieldIsPastedAndTheClipboardComesBackAfterThePaste)
{
    desk.pasteboard.items = userClipboard;
    FakeChatPage chat = desk.chromeChat();
    FakeElement box = chat.messageBox(QStringLiteral("draft"));

    ax.insert(suggestion, box);

    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("web field, inserting via paste")});
    EXPECT_TRUE(desk.accessibility.writes.isEmpty()) << "no direct write is tried in a browser";
    EXPECT_EQ(desk.journal, (QStringList{QStringLiteral("activate %1").arg(box.pid()),
                                         QStringLiteral("clipboard save"), QStringLiteral("clipboard put")}));
    EXPECT_EQ(desk.pasteboard.text(), suggestion);

    desk.runFor(0.2);
    EXPECT_TRUE(desk.keys.pressed.isEmpty()) << "keys wait 0.25 s";
    desk.runFor(0.1);
    EXPECT_EQ(desk.keys.pressed,
              (QList<FakeKeySynth::Press>{{Key::a, Modifier::control}, {Key::v, Modifier::control}}));
    EXPECT_EQ(box.value(), suggestion);
    EXPECT_EQ(desk.journal.mid(3),
              (QStringList{QStringLiteral("key ctrl+a"), QStringLiteral("key ctrl+v"),
                           QStringLiteral("clipboard fetch"), QStringLiteral("clipboard restore")}));
    EXPECT_EQ(desk.pasteboard.items, userClipboard) << "back as soon as the field took the text";

    desk.runFor(AXText::restoreBound);
    EXPECT_EQ(desk.journal.filter(QStringLiteral("clipboard restore")).size(), 1);
    EXPECT_EQ(desk.queue.pendingCount(), 0);
}

// The scene changes between activation and the keys; returns the field that now has focus, if any.
struct FocusMoveCase {
    const char* name;
    std::function<std::optional<FakeElement>(FakeDesktop&, FakeChatPage&)> move;
    friend void PrintTo(const FocusMoveCase& c, std::ostream* os) { *os << c.name; }
};

class FocusMovedTest : public InsertionTest, public ::testing::WithParamInterface<FocusMoveCase> {};

TEST_P(FocusMovedTest, NoKeysAndTheClipboardComesBackAtOnce)
{
    desk.pasteboard.items = userClipboard;
    FakeChatPage chat = desk.chromeChat();
    FakeElement box = chat.messageBox(QStringLiteral("draft"));
    ax.insert(suggestion, box);
    const std::optional<FakeElement> other = GetParam().move(desk, chat);

    desk.runFor(0.3);
    EXPECT_TRUE(desk.keys.pressed.isEmpty());
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
    EXPECT_EQ(desk.journal.last(), QStringLiteral("clipboard restore"));
    EXPECT_EQ(box.value(), QStringLiteral("draft"));
    if (other) {
        EXPECT_EQ(other->value(), QStringLiteral("other text"));
    }
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("web field, inserting via paste"),
                                          QStringLiteral("paste aborted: focus moved")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusMovedTest,
    ::testing::Values(FocusMoveCase{"AnotherFieldOfThePage",
                                    [](FakeDesktop&, FakeChatPage& chat) -> std::optional<FakeElement> {
                                        return chat
                                            .field(QStringLiteral("AXTextField"),
                                                   QStringLiteral("other text"), QRectF(300, 100, 300, 30))
                                            .focus();
                                    }},
                      FocusMoveCase{"AnotherWindowOfTheBrowser",
                                    [](FakeDesktop&, FakeChatPage& chat) -> std::optional<FakeElement> {
                                        return chat.app.window(QStringLiteral("Mail - Chromium"))
                                            .addField(QStringLiteral("AXTextArea"),
                                                      QStringLiteral("other text"), QRectF(0, 0, 400, 200))
                                            .focus();
                                    }},
                      FocusMoveCase{"AnotherApplication",
                                    [](FakeDesktop& desk, FakeChatPage&) -> std::optional<FakeElement> {
                                        return desk
                                            .app(QStringLiteral("org.example.Editor"),
                                                 QStringLiteral("Editor"))
                                            .window(QStringLiteral("Notes"))
                                            .addField(QStringLiteral("AXTextArea"),
                                                      QStringLiteral("other text"), QRectF(0, 0, 400, 200))
                                            .focus();
                                    }},
                      FocusMoveCase{"AWindowWithoutAccessibility",
                                    [](FakeDesktop& desk, FakeChatPage&) -> std::optional<FakeElement> {
                                        desk.apps.inaccessibleWindowInFront = true;
                                        return std::nullopt;
                                    }},
                      FocusMoveCase{"NothingFocused",
                                    [](FakeDesktop& desk, FakeChatPage&) -> std::optional<FakeElement> {
                                        desk.clearFocus();
                                        return std::nullopt;
                                    }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(InsertionTest, AWindowThatCannotBeActivatedIsNotPastedInto)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    AXElement unknown = box.ax();
    unknown.path = QStringLiteral("/fake/424242"); // reads fail: pid 0, no application
    ax.replaceViaPaste(unknown, QStringLiteral("hi"));
    desk.apps.activationFails = true;
    ax.replaceViaPaste(box, QStringLiteral("hi"));
    desk.runFor(1.0);

    EXPECT_EQ(desk.apps.activations, QList<qint32>{box.pid()})
        << "nothing to activate for the unknown element";
    EXPECT_TRUE(desk.keys.pressed.isEmpty());
    EXPECT_TRUE(desk.journal.filter(QStringLiteral("clipboard")).isEmpty()) << "the clipboard is not touched";
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("paste aborted: window not activated"),
                                          QStringLiteral("paste aborted: window not activated")}));
}

TEST_F(InsertionTest, ATargetThatFetchesLateGetsTheSuggestionNotTheUsersClipboard)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true;
    ax.insert(suggestion, box);
    desk.pasteboard.fetch(); // a clipboard manager copying the new text: not the paste
    desk.runFor(0.3);
    ASSERT_EQ(desk.keys.pressed.size(), 2);

    desk.runFor(AXText::restoreBound - 0.5);
    EXPECT_EQ(desk.pasteboard.text(), suggestion) << "still waiting for the target to fetch";
    desk.keys.deliverPaste();
    EXPECT_EQ(box.value(), suggestion);
    desk.runFor(AXText::readBackInterval);
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
}

// A busy browser reads the clipboard that changed hands only after the keys, and pastes a second
// later: the first read is no paste while the field can show what it took.
TEST_F(InsertionTest, AReadAfterTheKeysIsNoPasteWhileTheFieldDoesNotShowTheText)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true;
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay);
    ASSERT_EQ(desk.keys.pressed.size(), 2);
    desk.pasteboard.fetch();

    desk.runFor(AXText::fetchSettle + 0.5);
    EXPECT_EQ(desk.pasteboard.text(), suggestion) << "the paste has not come yet";
    desk.keys.deliverPaste();
    EXPECT_EQ(box.value(), suggestion);
    desk.runFor(AXText::readBackInterval);
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
}

// Qt's clipboard waits for the paste's data and answers no accessibility call meanwhile: a read
// of the target before it fetched would wait its whole time-out while the clipboard goes unserved.
TEST_F(InsertionTest, TheTargetIsNotAskedUntilItFetchedThePaste)
{
    desk.accessibility.waitsWhileFetching = true;
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true;
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay);
    ASSERT_EQ(desk.keys.pressed.size(), 2);
    const QMap<QString, int> readsAtKeys = desk.accessibility.reads;

    desk.runFor(AXText::fetchWait / 2);
    EXPECT_EQ(desk.accessibility.reads, readsAtKeys) << "a call reached the target before its fetch";
    EXPECT_GT(desk.accessibility.heldReads, 0) << "the paste was looked for meanwhile";
    desk.keys.deliverPaste();
    desk.runFor(AXText::fetchQuiet - AXText::readBackInterval);
    EXPECT_EQ(desk.accessibility.reads, readsAtKeys) << "it may fetch again right after";
    desk.runFor(2 * AXText::readBackInterval);
    EXPECT_EQ(desk.pasteboard.items, userClipboard) << "the target is asked again once its fetches stop";
}

// A clipboard manager that keeps reading the clipboard does not keep the target from being asked.
TEST_F(InsertionTest, FetchesByOthersHoldTheTargetNoLongerThanTheWait)
{
    desk.accessibility.waitsWhileFetching = true;
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay);
    ASSERT_EQ(box.value(), suggestion);
    for (double waited = 0; waited < AXText::fetchWait; waited += AXText::readBackInterval) {
        desk.pasteboard.fetch();
        desk.runFor(AXText::readBackInterval);
    }
    desk.pasteboard.fetch();
    desk.runFor(2 * AXText::readBackInterval);
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
}

TEST_F(InsertionTest, ATargetThatDoesNotFetchIsAskedAgainAfterTheWait)
{
    desk.accessibility.waitsWhileFetching = true;
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true;
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay + AXText::fetchWait + AXText::readBackInterval);
    const int valueReads = desk.accessibility.reads.value(QStringLiteral("AXValue"));
    desk.runFor(AXText::readBackInterval);
    EXPECT_GT(desk.accessibility.reads.value(QStringLiteral("AXValue")), valueReads);
    EXPECT_EQ(desk.pasteboard.text(), suggestion) << "the field does not show the text yet";
}

TEST_F(InsertionTest, AFieldThatDoesNotShowItsTextGetsTheClipboardBackAWhileAfterTheFetch)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box =
        desk.chromeChat().messageBox(QStringLiteral("draft")).setUnreadable(QStringLiteral("AXValue"));
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay);
    ASSERT_TRUE(desk.journal.contains(QStringLiteral("clipboard fetch")));
    desk.runFor(AXText::fetchSettle - 0.1);
    EXPECT_EQ(desk.pasteboard.text(), suggestion) << "the target may still be taking it";
    desk.runFor(0.2);
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
}

TEST_F(InsertionTest, ATargetThatNeverFetchesGetsTheClipboardBackAtTheBound)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true;
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay + AXText::restoreBound - 0.1);
    EXPECT_EQ(desk.pasteboard.text(), suggestion);
    desk.runFor(0.2);
    EXPECT_EQ(desk.pasteboard.items, userClipboard);
    EXPECT_EQ(desk.queue.pendingCount(), 0);
}

TEST_F(InsertionTest, AnUnreadableClipboardIsLeftAlone)
{
    desk.pasteboard.items = userClipboard;
    desk.pasteboard.unreadable = true;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    ax.insert(suggestion, box);
    desk.runFor(AXText::pasteDelay + AXText::restoreBound + 0.1);

    EXPECT_EQ(box.value(), suggestion) << "the paste itself goes ahead";
    EXPECT_TRUE(desk.journal.filter(QStringLiteral("clipboard restore")).isEmpty())
        << "nothing to put back, nothing cleared";
    EXPECT_EQ(desk.pasteboard.text(), suggestion);
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("web field, inserting via paste"),
                                          QStringLiteral("clipboard left alone: it could not be read")}));
}

TEST_F(InsertionTest, ASecondPastePutsTheFirstOnesClipboardBackBeforeSaving)
{
    desk.pasteboard.items = userClipboard;
    FakeElement box = desk.chromeChat().messageBox(QStringLiteral("draft"));
    desk.keys.holdsPaste = true; // the first target never fetches
    ax.insert(QStringLiteral("first"), box);
    desk.runFor(0.3);
    desk.keys.holdsPaste = false;
    ax.insert(QStringLiteral("second"), box);
    desk.runFor(0.3);

    EXPECT_EQ(box.value(), QStringLiteral("second"));
    EXPECT_EQ(desk.pasteboard.items, userClipboard) << "the first suggestion was not saved as the user's";
}

TEST_F(InsertionTest, EmptyClipboardStaysEmpty)
{
    FakeElement box = desk.chromeChat().messageBox();
    ax.insert(QStringLiteral("hello"), box);
    desk.runFor(1.0);
    EXPECT_TRUE(desk.pasteboard.items.isEmpty());
}

TEST_F(InsertionTest, DirectWriteReadBackAndCaretAtTheEnd)
{
    FakeElement field = editorField(QStringLiteral("old"));
    const QString text = QStringLiteral("Caf\u00E9 \U0001F44D\U0001F3FD done");
    ax.insert(text, field);

    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("inserted via AX set")});
    EXPECT_EQ(field.value(), text);
    ASSERT_EQ(desk.accessibility.writes.size(), 2);
    EXPECT_EQ(desk.accessibility.writes[0].first, QStringLiteral("AXValue"));
    EXPECT_EQ(desk.accessibility.writes[1].first, QStringLiteral("AXSelectedTextRange"));
    const auto caret = std::get<AXTextRange>(desk.accessibility.writes[1].second);
    EXPECT_EQ(caret.location, text.size()) << "UTF-16 units";
    EXPECT_EQ(caret.length, 0);
    desk.runFor(1.0);
    EXPECT_TRUE(desk.keys.pressed.isEmpty());
    EXPECT_TRUE(desk.journal.filter(QStringLiteral("clipboard")).isEmpty());
}

struct ReadBackCase {
    const char* name;
    QString text;
    std::function<QString(const QString&)> transform; // what the field makes of a write
    QString expectedLog;
};

class ReadBackTest : public InsertionTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, LogsAndPastesWhenTheWriteDidNotStick)
{
    const ReadBackCase& c = GetParam();
    FakeElement field = editorField(QStringLiteral("hello"));
    field.setWriteTransform(c.transform);
    ax.insert(c.text, field);
    EXPECT_EQ(logMessages(), QStringList{c.expectedLog});
    desk.runFor(1.0);
    const bool pasted = !desk.keys.pressed.isEmpty();
    EXPECT_EQ(pasted, c.expectedLog != QStringLiteral("inserted via AX set"));
    if (pasted) {
        EXPECT_EQ(field.value(), c.text) << "pasted over what the field made of the write";
    }
}

const auto keepsOld = [](const QString&) { return QStringLiteral("hello"); };

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"IgnoredWrite", QStringLiteral("Good morning"), keepsOld,
                     QStringLiteral("AX set did not stick (read back 5 chars), pasting instead")},
        ReadBackCase{"TrailingNewlineAdded", QStringLiteral("Good morning"),
                     [](const QString& written) { return written + QLatin1Char('\n'); },
                     QStringLiteral("inserted via AX set")},
        ReadBackCase{
            "EndTrimmedBeyondPrefix", QStringLiteral("A rather long answer that the field cuts short"),
            [](const QString& written) { return written.left(30); }, QStringLiteral("inserted via AX set")},
        ReadBackCase{"FirstLetterCapitalised", QStringLiteral("good morning"),
                     [](const QString& written) { return written.left(1).toUpper() + written.mid(1); },
                     QStringLiteral("AX set did not stick (read back 12 chars), pasting instead")},
        ReadBackCase{"EmptyTextWritten", QString(), [](const QString& written) { return written; },
                     QStringLiteral("inserted via AX set")},
        ReadBackCase{"CountIsInGraphemes", QStringLiteral("ok"),
                     [](const QString&) { return QStringLiteral("\U0001F44D\U0001F3FDe\u0301"); },
                     QStringLiteral("AX set did not stick (read back 2 chars), pasting instead")}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(InsertionTest, RejectedOrUnsettableWriteFallsBackToPaste)
{
    FakeElement rejecting = editorField(QStringLiteral("x")).setRejectsWrites();
    ax.insert(QStringLiteral("one"), rejecting);
    FakeElement readOnly = editorField(QStringLiteral("y")).setSettable(false);
    ax.insert(QStringLiteral("two"), readOnly);
    EXPECT_EQ(logMessages(), (QStringList{QStringLiteral("AX write rejected, falling back to paste"),
                                          QStringLiteral("AX write rejected, falling back to paste")}));
    EXPECT_EQ(desk.accessibility.writes.size(), 0);
}

// A page's field takes a direct write (it is settable here), but the page's own editor would not
// learn of it: web content is pasted into, in a browser and in an application's web view alike.
struct WebFieldCase {
    const char* name;
    QString identifier;
};

class WebFieldTest : public InsertionTest, public ::testing::WithParamInterface<WebFieldCase> {};

TEST_P(WebFieldTest, IsPastedWithoutADirectWrite)
{
    FakeBrowserTab tab = desk.browser(GetParam().identifier, QStringLiteral("https://web.whatsapp.com/"),
                                      QStringLiteral("Chats"));
    FakeElement box =
        tab.field(QStringLiteral("AXTextArea"), QStringLiteral("draft"), QRectF(300, 900, 600, 40)).focus();
    ax.insert(suggestion, box);
    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("web field, inserting via paste")});
    desk.runFor(1.0);
    EXPECT_TRUE(desk.accessibility.writes.isEmpty());
    EXPECT_EQ(desk.keys.pressed,
              (QList<FakeKeySynth::Press>{{Key::a, Modifier::control}, {Key::v, Modifier::control}}));
    EXPECT_EQ(box.value(), suggestion);
}

INSTANTIATE_TEST_SUITE_P(Apps, WebFieldTest,
                         ::testing::Values(WebFieldCase{"Browser", QStringLiteral("org.chromium.Chromium")},
                                           WebFieldCase{"WebView", QStringLiteral("org.example.Chats")},
                                           WebFieldCase{"UnidentifiedWebView", QString()}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(InsertionTest, AFieldBesideAWebViewIsWrittenDirectly)
{
    FakeBrowserTab tab = desk.browser(QStringLiteral("org.example.Chats"),
                                      QStringLiteral("https://web.whatsapp.com/"), QStringLiteral("Chats"));
    FakeElement search =
        tab.toolbar.addField(QStringLiteral("AXTextField"), QString(), QRectF(0, 0, 300, 30)).focus();
    ax.insert(QStringLiteral("bread"), search);
    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("inserted via AX set")});
    EXPECT_EQ(search.value(), QStringLiteral("bread"));
}

TEST_F(InsertionTest, SetValueWritesOnlyASettableField)
{
    FakeElement field = editorField(QStringLiteral("x"));
    EXPECT_TRUE(ax.setValue(field, QStringLiteral("new")));
    EXPECT_FALSE(ax.setValue(field.setSettable(false), QStringLiteral("newer")));
}

} // namespace
