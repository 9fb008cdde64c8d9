#include "ax/Inspection.h"
#include "ax/SessionAdvice.h"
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
    EXPECT_EQ(json.keys(),
              (QStringList{QStringLiteral("advice"), QStringLiteral("app"), QStringLiteral("appId"),
                           QStringLiteral("caret"), QStringLiteral("conversation"),
                           QStringLiteral("displayBackend"), QStringLiteral("draft"),
                           QStringLiteral("engineActive"), QStringLiteral("frame"),
                           QStringLiteral("isBrowserUIField"), QStringLiteral("isChatApp"),
                           QStringLiteral("isEmpty"), QStringLiteral("isTextElement"), QStringLiteral("pid"),
                           QStringLiteral("role"), QStringLiteral("sessionType")}));
    EXPECT_EQ(json[QStringLiteral("role")].toString(), QStringLiteral("AXTextArea"));
    EXPECT_EQ(json[QStringLiteral("app")].toString(), QStringLiteral("Chromium"));
    EXPECT_EQ(json[QStringLiteral("appId")].toString(), QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(json[QStringLiteral("pid")].toInt(), box.pid());
    EXPECT_TRUE(json[QStringLiteral("isTextElement")].toBool());
    EXPECT_FALSE(json[QStringLiteral("isBrowserUIField")].toBool());
    EXPECT_TRUE(json[QStringLiteral("isChatApp")].toBool());
    EXPECT_TRUE(json[QStringLiteral("isEmpty")].toBool());
    EXPECT_EQ(json[QStringLiteral("draft")], QJsonValue(QString()));
    EXPECT_EQ(json[QStringLiteral("frame")].toObject(), (QJsonObject{{QStringLiteral("x"), 300},
                                                                     {QStringLiteral("y"), 960},
                                                                     {QStringLiteral("width"), 600},
                                                                     {QStringLiteral("height"), 40}}));
    const QJsonObject conversation = json[QStringLiteral("conversation")].toObject();
    EXPECT_EQ(conversation[QStringLiteral("lines")].toInt(), 2);
    EXPECT_EQ(conversation[QStringLiteral("text")].toString(),
              ChatContext::customerMark + QStringLiteral("Is the shop open on Sunday?\n") +
                  ChatContext::youMark + QStringLiteral("Yes, until noon."));

    const QString text = Inspection::of(desk, box).toText();
    EXPECT_TRUE(text.contains(QStringLiteral("isChatApp: true\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("conversation (2 lines):\n")));

    box.setValue(QStringLiteral("Sure, see you then"));
    EXPECT_EQ(Inspection::of(desk, box).toJson()[QStringLiteral("draft")].toString(),
              QStringLiteral("Sure, see you then"));
    EXPECT_TRUE(Inspection::of(desk, box).toText().contains(QStringLiteral("draft: Sure, see you then\n")));
}

// The session and the field's display server, the engine and its caret, and what the user must
// change where Scrivlo cannot serve the field.
TEST(InspectionTest, ReportsTheSessionTheBackendTheEngineAndWhatToChange)
{
    using Kind = DisplaySession::Kind;
    using Backend = DisplaySession::Backend;
    struct Case {
        Kind session;
        Backend backend;
        bool engineActive;
        QJsonObject expected;
    };
    const QJsonValue none;
    const QJsonObject caret{{QStringLiteral("x"), 241},
                            {QStringLiteral("y"), 763},
                            {QStringLiteral("width"), 0},
                            {QStringLiteral("height"), 19}};
    const QString addSource = SessionAdvice::text(SessionAdvice::Problem::inputSourceInactive);
    const QString useXWayland = SessionAdvice::text(SessionAdvice::Problem::kdeWaylandBrowser);
    const Case cases[] = {
        {Kind::x11,
         Backend::x11,
         false,
         {{"sessionType", "x11"}, {"displayBackend", "x11"}, {"engineActive", false}, {"advice", none}}},
        {Kind::gnomeWayland,
         Backend::x11,
         false,
         {{"sessionType", "wayland (GNOME)"},
          {"displayBackend", "x11 (XWayland)"},
          {"engineActive", false},
          {"advice", none}}},
        {Kind::gnomeWayland,
         Backend::wayland,
         true,
         {{"sessionType", "wayland (GNOME)"},
          {"displayBackend", "wayland"},
          {"engineActive", true},
          {"advice", none}}},
        {Kind::gnomeWayland,
         Backend::wayland,
         false,
         {{"sessionType", "wayland (GNOME)"},
          {"displayBackend", "wayland"},
          {"engineActive", false},
          {"advice", addSource}}},
        {Kind::kdeWayland,
         Backend::wayland,
         false,
         {{"sessionType", "wayland (KDE)"},
          {"displayBackend", "wayland"},
          {"engineActive", false},
          {"advice", useXWayland}}},
        {Kind::kdeWayland,
         Backend::x11,
         false,
         {{"sessionType", "wayland (KDE)"},
          {"displayBackend", "x11 (XWayland)"},
          {"engineActive", false},
          {"advice", none}}},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        FakeElement box = desk.chromeChat().messageBox();
        desk.session.sessionKind = c.session;
        desk.session.backends.insert(box.pid(), c.backend);
        desk.inputMethod.active = c.engineActive;
        desk.inputMethod.caretRect = QRect(241, 763, 0, 19);
        const QJsonObject json = Inspection::of(desk, box).toJson();
        QJsonObject got;
        for (const char* key : {"sessionType", "displayBackend", "engineActive", "advice"})
            got.insert(QLatin1String(key), json[QLatin1String(key)]);
        EXPECT_EQ(got, c.expected) << json[QStringLiteral("sessionType")].toString().toStdString() << " "
                                   << json[QStringLiteral("displayBackend")].toString().toStdString();
        EXPECT_EQ(json[QStringLiteral("caret")].toObject(), caret);
    }
}

// On GNOME the advice names what is wrong with the engine: a source not in use is added and chosen;
// a chosen source whose engine is gone is switched back and forth; without IBus only the shell
// extension can help. The settings window says the same.
TEST(InspectionTest, TheAdviceFitsWhereTheEngineStands)
{
    using Status = InputMethod::Status;
    using Problem = SessionAdvice::Problem;
    const std::pair<Status, Problem> cases[] = {
        {Status::active, Problem::none},
        {Status::notChosen, Problem::inputSourceInactive},
        {Status::stopped, Problem::engineStopped},
        {Status::noIbus, Problem::noIbus},
    };
    for (const auto& [status, problem] : cases) {
        FakeDesktop desk;
        FakeElement box = desk.chromeChat().messageBox();
        desk.session.sessionKind = DisplaySession::Kind::gnomeWayland;
        desk.session.backends.insert(box.pid(), DisplaySession::Backend::wayland);
        desk.inputMethod.active = status == Status::active;
        desk.inputMethod.inactiveStatus = status;
        const QString expected = SessionAdvice::text(problem);
        EXPECT_EQ(Inspection::of(desk, box).advice, expected) << int(status);
        EXPECT_EQ(SessionAdvice::text(SessionAdvice::forStatus(desk.session.kind(), desk.inputMethod, false)),
                  expected)
            << int(status);
    }
    const QStringList texts{SessionAdvice::text(Problem::inputSourceInactive),
                            SessionAdvice::text(Problem::engineStopped),
                            SessionAdvice::text(Problem::noIbus)};
    EXPECT_TRUE(texts[0].contains(QStringLiteral("no other input method")));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("ibus restart")));
    EXPECT_TRUE(texts[2].contains(QStringLiteral("GNOME Shell extension")));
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

// Qt WebEngine before 6.6 shows a client's page only when asked to: the view itself has the focus.
TEST(InspectionTest, NoticesAChatClientWhoseViewShowsNoWebContent)
{
    FakeDesktop desk;
    FakeApp client = desk.app(QString(), QStringLiteral("ZapZap")).setWindowClass({"zapzap", "ZapZap"});
    FakeElement view = client.window(QStringLiteral("ZapZap")).add(QStringLiteral("filler")).focus();
    EXPECT_TRUE(Inspection::of(desk, view).emptyClientWebTree);
    EXPECT_FALSE(Inspection::of(desk, view).emptyWebTree) << "no browser";

    FakeElement area = view.add(QStringLiteral("AXWebArea"));
    EXPECT_TRUE(Inspection::of(desk, view).emptyClientWebTree) << "an empty document";
    FakeElement box =
        area.addField(QStringLiteral("AXTextArea"), QString(), QRectF(300, 800, 600, 40)).focus();
    EXPECT_FALSE(Inspection::of(desk, box).emptyClientWebTree);

    FakeElement other = desk.app(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"))
                            .window(QStringLiteral("Viewer"))
                            .add(QStringLiteral("filler"))
                            .focus();
    EXPECT_FALSE(Inspection::of(desk, other).emptyClientWebTree) << "not a chat client";
}

} // namespace
