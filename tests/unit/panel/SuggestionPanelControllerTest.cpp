#include "panel/SuggestionPanelController.h"
#include "panel/SuggestionPanel.h"
#include "panel/SuggestionView.h"
#include "support/FakeDesktop.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Key = KeyTap::Key;

SuggestionCardData streaming(const QString& label = QStringLiteral("Suggested rewrite"))
{
    return {label, std::nullopt, false, std::nullopt, false};
}

class PanelControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::clearLog();
        controller.onAcceptCard = [this](int index) { accepted.append(index); };
        controller.onDismiss = [this] { ++dismissed; };
    }
    void TearDown() override { controller.hide(); }

    void showTwo()
    {
        controller.show({streaming(QStringLiteral("Option 1")), streaming(QStringLiteral("Option 2"))}, field,
                        box);
    }

    FakeDesktop desk;
    SuggestionPanelController controller{desk};
    FakeChatPage chat = desk.chromeChat();
    AXElement box = chat.messageBox(); // focused
    QRectF field{300, 900, 600, 40};
    QList<int> accepted;
    int dismissed = 0;
};

TEST_F(PanelControllerTest, ShowLogsOnceAndUpdatesFollowTheRules)
{
    showTwo();
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.targetElement(), std::optional<AXElement>(box));
    controller.show({streaming(), streaming()}, field, box); // already visible: no second line
    EXPECT_EQ(TestEnvironment::readLog().count(QStringLiteral("panel visible (2 cards)")), 1);

    controller.updateCard(0, QStringLiteral("Hel"));
    controller.finishCard(0, QStringLiteral("Hello"), QStringLiteral("1.2s"));
    controller.updateCard(0, QStringLiteral("Hello, late chunk")); // never overwrites a final text
    controller.updateCard(7, QStringLiteral("out of range"));
    controller.failCard(-1, QStringLiteral("out of range"));
    EXPECT_EQ(controller.cards()[0].text, QStringLiteral("Hello"));
    EXPECT_EQ(controller.cards()[0].elapsedText, QStringLiteral("1.2s"));
    EXPECT_EQ(controller.panel()->stack()->card(0)->textView()->suggestion(), QStringLiteral("Hello"));

    controller.failCard(0, QStringLiteral("Too long"));
    EXPECT_TRUE(controller.cards()[0].failed);
    EXPECT_FALSE(controller.cards()[0].isComplete);
    EXPECT_EQ(controller.cards()[0].text, QStringLiteral("Too long"));

    controller.hide();
    EXPECT_FALSE(controller.isVisible());
    EXPECT_TRUE(controller.cards().isEmpty());
    EXPECT_FALSE(controller.targetElement().has_value());
    controller.updateCard(0, QStringLiteral("after hide")); // dropped
    EXPECT_TRUE(controller.cards().isEmpty());
}

TEST_F(PanelControllerTest, FirstCompleteIndexTakesTheUpperReadyCard)
{
    showTwo();
    EXPECT_EQ(controller.firstCompleteIndex(), std::nullopt);
    controller.updateCard(0, QStringLiteral("streaming"));
    controller.finishCard(1, QStringLiteral("Second"), QStringLiteral("0.8s"));
    EXPECT_EQ(controller.firstCompleteIndex(), 1);
    EXPECT_FALSE(controller.isCardAcceptable(0));
    EXPECT_TRUE(controller.isCardAcceptable(1));
    EXPECT_FALSE(controller.isCardAcceptable(2));
    EXPECT_FALSE(controller.isCardAcceptable(-1));
    controller.finishCard(0, QStringLiteral("First"), QStringLiteral("1.1s"));
    EXPECT_EQ(controller.firstCompleteIndex(), 0);
    controller.finishCard(0, QString(), QStringLiteral("1.1s")); // an empty text cannot be taken
    EXPECT_EQ(controller.firstCompleteIndex(), 1);
}

TEST_F(PanelControllerTest, EscIsTakenWhileVisibleAndTabOnlyWhileACardIsReady)
{
    showTwo();
    EXPECT_TRUE(desk.keyTap.armedEscape);
    EXPECT_FALSE(desk.keyTap.armedTab);
    EXPECT_FALSE(desk.keyTap.press(Key::tab)); // nothing ready: the application gets its Tab

    controller.finishCard(1, QStringLiteral("Second"), QStringLiteral("0.8s"));
    EXPECT_TRUE(desk.keyTap.armedTab);
    EXPECT_TRUE(desk.keyTap.press(Key::tab));
    EXPECT_EQ(accepted, QList<int>{1});
    controller.finishCard(0, QStringLiteral("First"), QStringLiteral("1.0s"));
    EXPECT_TRUE(desk.keyTap.press(Key::tab));
    EXPECT_EQ(accepted, (QList<int>{1, 0}));

    controller.failCard(0, QStringLiteral("x"));
    controller.failCard(1, QStringLiteral("y"));
    EXPECT_FALSE(desk.keyTap.armedTab);
    EXPECT_TRUE(desk.keyTap.press(Key::escape));
    EXPECT_EQ(dismissed, 1);

    controller.hide();
    EXPECT_FALSE(desk.keyTap.armedEscape);
    EXPECT_FALSE(desk.keyTap.armedTab);
    EXPECT_FALSE(desk.keyTap.press(Key::escape));
    EXPECT_EQ(dismissed, 1);
}

// The keys belong to the field's window: the monitor asks again on every poll (followFocus).
TEST_F(PanelControllerTest, TabAndEscAreTakenOnlyWhileTheFieldsWindowHasFocus)
{
    const FakeElement terminal = desk.app(QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"))
                                     .window(QStringLiteral("~"));
    desk.focusWindow(terminal); // the user left just before the card came
    controller.show(
        {{QStringLiteral("Suggested rewrite"), QStringLiteral("Hello"), true, QStringLiteral("1.0s"), false}},
        field, box);
    EXPECT_FALSE(desk.keyTap.armedEscape);
    EXPECT_FALSE(desk.keyTap.press(Key::tab));

    desk.focusWindow(chat.window);
    controller.followFocus();
    EXPECT_TRUE(desk.keyTap.armedEscape);
    EXPECT_TRUE(desk.keyTap.armedTab);

    desk.focusWindow(terminal);
    controller.followFocus();
    EXPECT_FALSE(desk.keyTap.armedEscape);
    EXPECT_FALSE(desk.keyTap.armedTab);

    desk.apps.knowsFocusedWindow = false; // the desktop cannot tell: taken while the panel shows
    controller.followFocus();
    EXPECT_TRUE(desk.keyTap.armedEscape);
    EXPECT_TRUE(accepted.isEmpty());
}

TEST_F(PanelControllerTest, ATapThatCannotBeCreatedIsLoggedOnEveryShowAndButtonsStillWork)
{
    desk.keyTap.createSucceeds = false;
    showTwo();
    controller.hide();
    showTwo();
    EXPECT_EQ(TestEnvironment::readLog().count(
                  QStringLiteral("could not create event tap (Tab/Esc shortcuts unavailable)")),
              2);
    EXPECT_EQ(desk.keyTap.armCalls, 0);

    controller.finishCard(1, QStringLiteral("Second"), QStringLiteral("0.8s"));
    controller.panel()->stack()->card(1)->acceptButton()->click();
    controller.panel()->stack()->card(0)->dismissButton()->click();
    EXPECT_EQ(accepted, QList<int>{1});
    EXPECT_EQ(dismissed, 1);

    desk.keyTap.createSucceeds = true; // the next show tries again
    controller.hide();
    showTwo();
    EXPECT_TRUE(desk.keyTap.armedEscape);
}

TEST_F(PanelControllerTest, ColumnWidthFollowsTheFieldWithin360To620)
{
    for (const auto& [fieldWidth, expected] :
         {std::pair{200.0, 360}, std::pair{900.0, 620}, std::pair{500.0, 500}}) {
        controller.show({streaming()}, QRectF(100, 900, fieldWidth, 40), box);
        EXPECT_EQ(controller.panelFrame().width(), expected) << fieldWidth;
        controller.hide();
    }
}

TEST_F(PanelControllerTest, LongTextGrowsThePanelUpwardsAndKeepsItAnchored)
{
    controller.show({streaming()}, field, box);
    const QRect before = controller.panelFrame();
    controller.updateCard(
        0, QStringLiteral("A longer answer that wraps over several lines of the card. ").repeated(12));
    const QRect after = controller.panelFrame();
    EXPECT_GT(after.height(), before.height());
    EXPECT_EQ(after.bottom() + 1, 900 - 10); // still 10 points above the field
}

// Placement in the desktop's top-left space, h being the panel's height.
TEST_F(PanelControllerTest, PlacementTable)
{
    const ScreenInfo main{QRectF(0, 0, 1920, 1080), QRectF(0, 28, 1920, 1052 - 28)}; // a top bar and a dock
    const ScreenInfo second{QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1000)};
    const ScreenInfo tiny{QRectF(0, 0, 500, 700), QRectF(0, 0, 500, 700)};
    struct Case {
        const char* name;
        QList<ScreenInfo> screens;
        QRectF field;
        int width;
        std::function<QPoint(int h)> expected;
    };
    const Case cases[] = {
        {"narrow field", {main}, {300, 900, 200, 40}, 360, [](int h) { return QPoint(300, 890 - h); }},
        {"wide field", {main}, {100, 900, 900, 40}, 620, [](int h) { return QPoint(100, 890 - h); }},
        {"near the top: below the field",
         {main},
         {300, 60, 500, 40},
         500,
         [](int) { return QPoint(300, 110); }},
        {"right edge: shifted left",
         {main},
         {1700, 900, 400, 40},
         400,
         [](int h) { return QPoint(1920 - 400 - 8, 890 - h); }},
        {"left of the screen: left margin",
         {main},
         {-300, 900, 400, 40},
         400,
         [](int h) { return QPoint(8, 890 - h); }},
        {"wider than the screen", {tiny}, {0, 600, 620, 40}, 620, [](int h) { return QPoint(8, 590 - h); }},
        {"on no screen: the main one",
         {main, second},
         {5000, 5000, 500, 40},
         500,
         [](int h) { return QPoint(1920 - 500 - 8, 1052 - 8 - h); }},
        {"under the dock: kept above the bottom",
         {main},
         {300, 1060, 500, 40},
         500,
         [](int h) { return QPoint(300, 1052 - 8 - h); }},
        {"second screen",
         {main, second},
         {2000, 500, 400, 40},
         400,
         [](int h) { return QPoint(2000, 490 - h); }},
        {"second screen, right edge",
         {main, second},
         {3000, 500, 360, 40},
         360,
         [](int h) { return QPoint(3200 - 360 - 8, 490 - h); }},
        {"no screens at all", {}, {300, 900, 500, 40}, 500, [](int h) { return QPoint(8, -8 - h); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        desk.screens.list = test.screens;
        controller.show({streaming()}, test.field, box);
        const QRect frame = controller.panelFrame();
        EXPECT_EQ(frame.width(), test.width);
        EXPECT_EQ(frame.topLeft(), test.expected(frame.height()));
        controller.hide();
    }
}

TEST_F(PanelControllerTest, PositionFollowsAMovedField)
{
    controller.show({streaming()}, field, box);
    const int h = controller.panelFrame().height();
    controller.position(QRectF(400, 700, 600, 40));
    EXPECT_EQ(controller.panelFrame().topLeft(), QPoint(400, 690 - h));
}

TEST_F(PanelControllerTest, TheWindowNeverTakesFocus)
{
    controller.show({streaming()}, field, box);
    const Qt::WindowFlags flags = controller.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(controller.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(controller.panel()->isActiveWindow());
    // No compositor offscreen: opaque, shaped to the cards.
    EXPECT_FALSE(controller.panel()->isTranslucent());
    EXPECT_FALSE(controller.panel()->mask().isEmpty());
    EXPECT_FALSE(controller.panel()->mask().contains(QPoint(0, 0))); // the rounded corner is cut
}

} // namespace
