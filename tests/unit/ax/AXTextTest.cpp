#include "ax/AXText.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

namespace {

struct TextElementCase {
    const char* name;
    QString role;
    bool settable;
    std::optional<QString> value;
    bool expected;
};

class TextElementTest : public ::testing::TestWithParam<TextElementCase> {};

TEST_P(TextElementTest, ClassifiesByRoleThenSettableStringValue)
{
    const TextElementCase& c = GetParam();
    FakeDesktop desk;
    FakeElement window = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
                             .window(QStringLiteral("Notes"));
    FakeElement element = window.add(c.role).setSettable(c.settable);
    if (c.value)
        element.setValue(*c.value);
    AXText ax(desk);
    EXPECT_EQ(ax.isTextElement(element), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextElementTest,
    ::testing::Values(
        TextElementCase{"SettablePassword", "AXSecureTextField", true, QStringLiteral("x"), false},
        TextElementCase{"ReadOnlyTextArea", "AXTextArea", false, std::nullopt, true},
        TextElementCase{"TextField", "AXTextField", false, QString(), true},
        TextElementCase{"ComboBox", "AXComboBox", false, std::nullopt, true},
        TextElementCase{"SearchField", "AXSearchField", false, std::nullopt, true},
        TextElementCase{"SettableStringOtherRole", "section", true, QStringLiteral("draft"), true},
        TextElementCase{"SettableWithoutValue", "section", true, std::nullopt, false},
        TextElementCase{"NotSettableOtherRole", "section", false, QStringLiteral("draft"), false},
        TextElementCase{"NoRoleNothingSettable", "", false, std::nullopt, false},
        TextElementCase{"RoleCaseMatters", "axtextfield", false, QStringLiteral("x"), false}),
    [](const auto& param) { return std::string(param.param.name); });

struct NoTextCase {
    const char* name;
    QString value;
    QString title;       // the field's accessible name
    QString placeholder; // empty: none
    bool hasChild;       // what the user wrote sits in a child of the field
    bool noText;
};

class NoTextTest : public ::testing::TestWithParam<NoTextCase> {};

TEST_P(NoTextTest, BlankPlaceholderOrNameWithoutChildren)
{
    const NoTextCase& c = GetParam();
    FakeDesktop desk;
    FakeElement field = desk.app(QStringLiteral("com.rtosta.zapzap"), QStringLiteral("ZapZap"))
                            .window(QStringLiteral("ZapZap"))
                            .addField(QStringLiteral("AXTextArea"), c.value, QRectF(300, 900, 600, 40))
                            .setTitle(c.title);
    if (!c.placeholder.isEmpty())
        field.setPlaceholder(c.placeholder);
    if (c.hasChild)
        field.addText(c.value, QRectF(300, 900, 100, 20));
    EXPECT_EQ(AXText(desk).showsNoText(field, c.value), c.noText);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, NoTextTest,
    ::testing::Values(NoTextCase{"Blank", QStringLiteral(" \n"), QStringLiteral("Type a message"), QString(),
                                 false, true},
                      NoTextCase{"Placeholder", QStringLiteral("Type a message"), QString(),
                                 QStringLiteral("Type a message"), false, true},
                      NoTextCase{"NameWithoutChildren", QStringLiteral("Type a message"),
                                 QStringLiteral("Type a message"), QString(), false, true},
                      NoTextCase{"NameTypedIntoTheBox", QStringLiteral("Type a message"),
                                 QStringLiteral("Type a message"), QString(), true, false},
                      NoTextCase{"NameIsPartOfTheText", QStringLiteral("Type a message here"),
                                 QStringLiteral("Type a message"), QString(), false, false},
                      NoTextCase{"OtherName", QStringLiteral("hello"), QStringLiteral("Type a message"),
                                 QString(), false, false},
                      NoTextCase{"NameInOtherCase", QStringLiteral("type a message"),
                                 QStringLiteral("Type a message"), QString(), false, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AXTextTest, SettableValueOfAnotherKindIsNoText)
{
    FakeDesktop desk;
    FakeElement element = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
                              .window(QStringLiteral("Notes"))
                              .add(QStringLiteral("slider"))
                              .setSettable(true)
                              .setRawAttribute(QStringLiteral("AXValue"), 4.0);
    EXPECT_FALSE(AXText(desk).isTextElement(element));
}

struct BrowserCase {
    QString identifier;
    bool browser;
};

class BrowserAppTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserAppTest, PrefixTestOnIdentifier)
{
    FakeDesktop desk;
    FakeElement field = desk.app(GetParam().identifier, QStringLiteral("App"))
                            .window(QStringLiteral("W"))
                            .add(QStringLiteral("AXTextField"));
    EXPECT_EQ(AXText(desk).isBrowserApp(field), GetParam().browser) << GetParam().identifier.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Identifiers, BrowserAppTest,
                         ::testing::Values(BrowserCase{QStringLiteral("org.chromium"), true},
                                           BrowserCase{QStringLiteral("org.chromium.Chromium"), true},
                                           BrowserCase{QStringLiteral("com.google.ChromeCanary"), true},
                                           BrowserCase{QStringLiteral("org.mozilla.firefox"), true},
                                           BrowserCase{QStringLiteral("com.microsoft.Edge"), true},
                                           BrowserCase{QStringLiteral("com.opera.Opera"), true},
                                           BrowserCase{QStringLiteral("com.vivaldi.Vivaldi"), true},
                                           BrowserCase{QStringLiteral("com.brave.Browser"), true},
                                           BrowserCase{QStringLiteral("net.example.org.chromium"), false},
                                           BrowserCase{QStringLiteral("org.Chromium.Chromium"), false},
                                           BrowserCase{QStringLiteral("org.gnome.TextEditor"), false},
                                           BrowserCase{QString(), false}));

TEST(AXTextTest, UnknownProcessIsNoBrowser)
{
    FakeDesktop desk;
    FakeElement field = desk.chromeChat().messageBox();
    AXElement stranger = field.ax();
    stranger.path = QStringLiteral("/fake/999999");
    EXPECT_FALSE(AXText(desk).isBrowserApp(stranger));
}

// A chain of `depth` plain groups under the browser window, the innermost with a field.
FakeElement fieldBelow(FakeElement top, int depth)
{
    FakeElement at = top;
    for (int i = 0; i < depth; ++i)
        at = at.add(QStringLiteral("section"));
    return at.add(QStringLiteral("AXTextField"));
}

TEST(AXTextTest, BrowserUIFieldIsOneWithoutWebAreaAmongThirtyAncestors)
{
    FakeDesktop desk;
    FakeBrowserTab tab = desk.browser();
    AXText ax(desk);

    EXPECT_TRUE(ax.isBrowserUIField(tab.addressBar()));
    EXPECT_FALSE(ax.isBrowserUIField(fieldBelow(tab.webArea, 4))) << "5th ancestor is the web area";
    EXPECT_FALSE(ax.isBrowserUIField(fieldBelow(tab.webArea, 29))) << "30th ancestor is the web area";
    EXPECT_TRUE(ax.isBrowserUIField(fieldBelow(tab.webArea, 30))) << "31st ancestor does not count";

    FakeElement orphan = tab.field(QStringLiteral("AXTextField"), QString(), QRectF(0, 0, 10, 10));
    orphan.setUnreadable(QStringLiteral("AXParent"));
    EXPECT_TRUE(ax.isBrowserUIField(orphan));
}

TEST(AXTextTest, WebAreaAmongThirtyAncestorsMakesWebContentInAnyApplication)
{
    FakeDesktop desk;
    FakeBrowserTab view = desk.browser(QStringLiteral("org.example.Chats"),
                                       QStringLiteral("https://web.whatsapp.com/"), QStringLiteral("Chats"));
    AXText ax(desk);

    EXPECT_TRUE(ax.isInWebArea(fieldBelow(view.webArea, 0)));
    EXPECT_TRUE(ax.isInWebArea(fieldBelow(view.webArea, 29))) << "30th ancestor is the web area";
    EXPECT_FALSE(ax.isInWebArea(fieldBelow(view.webArea, 30))) << "31st ancestor does not count";
    EXPECT_FALSE(ax.isInWebArea(view.addressBar()));
    EXPECT_FALSE(ax.isInWebArea(view.webArea)) << "the web area itself is no content of one";
    EXPECT_FALSE(ax.isBrowserUIField(fieldBelow(view.webArea, 0))) << "a web view's field";
    EXPECT_FALSE(ax.isBrowserUIField(view.addressBar())) << "a web view's own field is no browser's";
}

TEST(AXTextTest, NonBrowserFieldIsNeverBrowserUIAndReadsNoAncestor)
{
    FakeDesktop desk;
    FakeElement field = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
                            .window(QStringLiteral("Notes"))
                            .add(QStringLiteral("AXTextArea"));
    EXPECT_FALSE(AXText(desk).isBrowserUIField(field));
    EXPECT_EQ(desk.accessibility.reads.value(QStringLiteral("AXParent")), 0);
}

TEST(AXTextTest, FrameNeedsPositionAndSize)
{
    FakeDesktop desk;
    FakeElement box = desk.chromeChat().messageBox();
    AXText ax(desk);
    EXPECT_EQ(ax.frame(box), QRectF(300, 960, 600, 40));

    box.setUnreadable(QStringLiteral("AXSize"));
    EXPECT_FALSE(ax.frame(box));
    box.setUnreadable(QStringLiteral("AXSize"), false)
        .setRawAttribute(QStringLiteral("AXPosition"), QStringLiteral("300,960"));
    EXPECT_FALSE(ax.frame(box)) << "a position that is no point";
}

TEST(AXTextTest, PlacementRectIsTheSameTopLeftSpaceWithMagnitudes)
{
    FakeDesktop desk;
    AXText ax(desk);
    EXPECT_EQ(ax.cocoaRect(QRectF(100, 200, 300, 40)), QRectF(100, 200, 300, 40));
    EXPECT_EQ(ax.cocoaRect(QRectF(100, 200, -300, -40)), QRectF(100, 200, 300, 40));
    desk.screens.list.clear();
    EXPECT_EQ(ax.cocoaRect(QRectF(100, 200, 300, 40)), QRectF(100, 200, 300, 40));
}

TEST(AXTextTest, FocusedWindowTitle)
{
    FakeDesktop desk;
    FakeApp editor = desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    AXText ax(desk);
    EXPECT_FALSE(ax.focusedWindowTitle(editor.pid())) << "no windows";

    editor.window(QStringLiteral("Notes"));
    FakeElement second = editor.window(QStringLiteral("Invoice – draft"));
    EXPECT_EQ(ax.focusedWindowTitle(editor.pid()), QStringLiteral("Invoice – draft"));

    second.setUnreadable(QStringLiteral("AXTitle"));
    EXPECT_FALSE(ax.focusedWindowTitle(editor.pid()));
    EXPECT_FALSE(ax.focusedWindowTitle(31337)) << "no such process";
}

TEST(AXTextTest, FocusedElementFollowsFocusAndFailsWhenUntrusted)
{
    FakeDesktop desk;
    AXText ax(desk);
    EXPECT_FALSE(ax.focusedElement());

    FakeChatPage chat = desk.chromeChat();
    FakeElement box = chat.messageBox(QStringLiteral("hi"));
    EXPECT_EQ(ax.focusedElement(), box.ax());
    FakeElement bar = chat.addressBar().focus();
    EXPECT_EQ(ax.focusedElement(), bar.ax());

    desk.accessibility.trusted = false;
    EXPECT_FALSE(ax.focusedElement());
    EXPECT_FALSE(ax.attribute<QString>(bar, QStringLiteral("AXRole")));
}

TEST(AXTextTest, TypedAttributeIsAbsentForAnotherKindOrAFailedRead)
{
    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    FakeElement box = chat.messageBox(QStringLiteral("hi"));
    AXText ax(desk);

    EXPECT_EQ(ax.attribute<QString>(box, QStringLiteral("AXValue")), QStringLiteral("hi"));
    EXPECT_FALSE(ax.attribute<double>(box, QStringLiteral("AXValue")));
    EXPECT_EQ(ax.attribute<double>(box, QStringLiteral("AXNumberOfCharacters")), 2.0);
    EXPECT_EQ(ax.attribute<QString>(box, QStringLiteral("AXPlaceholderValue")),
              QStringLiteral("Type a message"));
    EXPECT_EQ(ax.attribute<QUrl>(chat.webArea, QStringLiteral("AXURL")),
              QUrl(QStringLiteral("https://web.whatsapp.com/")));
    EXPECT_EQ(ax.attribute<AXElement>(box, QStringLiteral("AXWindow")), chat.window.ax());
    EXPECT_EQ(ax.attribute<QList<AXElement>>(chat.box.parent(), QStringLiteral("AXChildren"))->last(),
              box.ax());

    box.remove();
    EXPECT_FALSE(ax.attribute<QString>(box, QStringLiteral("AXValue"))) << "a dead element reads nothing";
}

// Chromium reads an empty message box as its placeholder, and for a moment after it was cleared
// as the placeholder and a line feed; blanks alone show nothing either.
TEST(AXTextTest, ShowsNoTextForBlanksAndThePlaceholderAsChromiumReadsIt)
{
    const QList<std::pair<QString, bool>> values = {
        {QString(), true},
        {QStringLiteral(" \n\t\u00A0"), true},
        {QStringLiteral("Type a message"), true},
        {QStringLiteral("Type a message\n"), true},
        {QStringLiteral("Type a message\n\n"), false},
        {QStringLiteral("\nType a message"), false},
        {QStringLiteral("Type a message later"), false},
        {QStringLiteral("type a message"), false},
        {QStringLiteral("ok"), false},
    };
    FakeDesktop desk;
    FakeElement box = desk.chromeChat().messageBox(); // its placeholder: "Type a message"
    AXText ax(desk);
    for (const auto& [value, none] : values)
        EXPECT_EQ(ax.showsNoText(box, value), none) << value.toStdString();
    box.setPlaceholder(QString());
    EXPECT_FALSE(ax.showsNoText(box, QStringLiteral("Type a message"))) << "without a placeholder";
    EXPECT_TRUE(ax.showsNoText(box, QStringLiteral("\n")));
}

// A native field takes the text but refuses to move its caret: the write still counts, and the
// insertion stays an accessibility write (no paste).
TEST(AXTextTest, SetValueIsTrueWhenTheFieldRefusesTheCaret)
{
    FakeDesktop desk;
    FakeElement field =
        desk.app(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))
            .window(QStringLiteral("Notes"))
            .addField(QStringLiteral("AXTextArea"), QStringLiteral("x"), QRectF(100, 100, 400, 200))
            .setRefusesCaret()
            .focus();
    AXText ax(desk);

    EXPECT_TRUE(ax.setValue(field, QStringLiteral("new")));
    EXPECT_EQ(field.value(), QStringLiteral("new"));
    EXPECT_EQ(desk.journal, (QStringList{QStringLiteral("write AXValue"),
                                         QStringLiteral("refused write AXSelectedTextRange")}));

    desk.journal.clear();
    ax.insert(QStringLiteral("newer text"), field);
    desk.runFor(1.5);
    EXPECT_EQ(field.value(), QStringLiteral("newer text"));
    EXPECT_EQ(desk.journal, (QStringList{QStringLiteral("write AXValue"),
                                         QStringLiteral("refused write AXSelectedTextRange")}))
        << "no clipboard, no keys";
    EXPECT_TRUE(desk.keys.pressed.isEmpty());
}

} // namespace
