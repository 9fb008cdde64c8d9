#include "ax/Inspection.h"
#include "support/FakeDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

TEST(InspectionTest, ReportsTheChatBoxWithItsConversation)
{
    FakeDesktop desk;
    FakeChatPage chat = desk.chromeChat();
    chat.received(QStringLiteral("Is the shop open on Sunday?"));
    chat.sent(QStringLiteral("Yes, until noon."));
    FakeElement box = chat.messageBox();

    const QJsonObject json = Inspection::of(desk, box).toJson();
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("app"), QStringLiteral("appId"), QStringLiteral("conversation"),
                                        QStringLiteral("frame"), QStringLiteral("isBrowserUIField"), QStringLiteral("isChatApp"),
                                        QStringLiteral("isEmpty"), QStringLiteral("isTextElement"), QStringLiteral("pid"),
                                        QStringLiteral("role")}));
    EXPECT_EQ(json[QStringLiteral("role")].toString(), QStringLiteral("AXTextArea"));
    EXPECT_EQ(json[QStringLiteral("app")].toString(), QStringLiteral("Chromium"));
    EXPECT_EQ(json[QStringLiteral("appId")].toString(), QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(json[QStringLiteral("pid")].toInt(), box.pid());
    EXPECT_TRUE(json[QStringLiteral("isTextElement")].toBool());
    EXPECT_FALSE(json[QStringLiteral("isBrowserUIField")].toBool());
    EXPECT_TRUE(json[QStringLiteral("isChatApp")].toBool());
    EXPECT_TRUE(json[QStringLiteral("isEmpty")].toBool());
    EXPECT_EQ(json[QStringLiteral("frame")].toObject(),
              (QJsonObject{{QStringLiteral("x"), 300}, {QStringLiteral("y"), 960}, {QStringLiteral("width"), 600},
                           {QStringLiteral("height"), 40}}));
    const QJsonObject conversation = json[QStringLiteral("conversation")].toObject();
    EXPECT_EQ(conversation[QStringLiteral("lines")].toInt(), 2);
    EXPECT_EQ(conversation[QStringLiteral("text")].toString(),
              ChatContext::customerMark + QStringLiteral("Is the shop open on Sunday?\n") + ChatContext::youMark
                  + QStringLiteral("Yes, until noon."));

    const QString text = Inspection::of(desk, box).toText();
    EXPECT_TRUE(text.contains(QStringLiteral("isChatApp: true\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("conversation (2 lines):\n")));
}

TEST(InspectionTest, AddressBarAndUnreadableFrame)
{
    FakeDesktop desk;
    FakeElement bar = desk.chromeChat().addressBar(QStringLiteral("web.whatsapp.com")).focus().clearFrame();
    const Inspection inspection = Inspection::of(desk, bar);
    EXPECT_TRUE(inspection.isBrowserUIField);
    EXPECT_TRUE(inspection.toJson()[QStringLiteral("frame")].isNull());
    EXPECT_TRUE(inspection.toJson()[QStringLiteral("conversation")].isNull());
    EXPECT_FALSE(inspection.emptyWebTree);
}

TEST(InspectionTest, NoticesABrowserWindowWithAnEmptyWebTree)
{
    FakeDesktop desk;
    FakeBrowserTab tab = desk.browser(); // Chromium without renderer accessibility: a bare document
    FakeElement bar = tab.addressBar().focus();
    EXPECT_TRUE(Inspection::of(desk, bar).emptyWebTree);
    tab.field(QStringLiteral("AXTextField"), QString(), QRectF(10, 100, 200, 30));
    EXPECT_FALSE(Inspection::of(desk, bar).emptyWebTree);

    tab.webArea.remove(); // no web document at all, as Chromium shows it without the option
    EXPECT_TRUE(Inspection::hasEmptyWebArea(desk, tab.window));
}

} // namespace
