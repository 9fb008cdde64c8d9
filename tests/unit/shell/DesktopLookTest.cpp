// The program's look follows the desktop's colour scheme: through the settings portal, on a
// session bus of the test's own with a stand-in portal, and through the toolkits' own settings
// where no portal runs.
#include "support/PrivateSessionBus.h"

#include "panel/CardGallery.h"
#include "panel/SuggestionView.h"
#include "platform/portal/PortalColorScheme.h"
#include "platform/portal/ToolkitColorScheme.h"
#include "shell/DesktopLook.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QLayout>
#include <QThread>

#include <atomic>

namespace {

using Preference = ColorScheme::Preference;
using TestEnvironment::processEventsUntil;

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal's Settings interface, answering on a connection and a thread of its own (the program
// reads it with a blocking call from the main thread).
class FakePortal : public QDBusVirtualObject {
public:
    std::atomic<uint> colorScheme{0};
    std::atomic_bool hasReadOne{true}; // version 1 portals only have Read

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const bool asked = message.interface() == settingsInterface &&
                           message.arguments() == QVariantList{appearance, colorSchemeKey};
        const QDBusVariant value(colorScheme.load());
        if (asked && message.member() == QLatin1String("ReadOne") && hasReadOne)
            connection.send(message.createReply(QVariant::fromValue(value)));
        else if (asked && message.member() == QLatin1String("Read"))
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not here")));
        return true;
    }
};

class PortalOnTheBus {
public:
    explicit PortalOnTheBus(uint colorScheme, bool hasReadOne = true)
    {
        portal_.colorScheme = colorScheme;
        portal_.hasReadOne = hasReadOne;
        thread_.start();
        portal_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &portal_,
            [this] {
                QDBusConnection connection = QDBusConnection::connectToBus(
                    qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("portal"));
                registered_ = connection.registerVirtualObject(portalPath, &portal_) &&
                              connection.registerService(portalName);
            },
            Qt::BlockingQueuedConnection);
    }
    ~PortalOnTheBus()
    {
        QMetaObject::invokeMethod(
            &portal_, [] { QDBusConnection::disconnectFromBus(QStringLiteral("portal")); },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool registered() const { return registered_; }

    // What the portal sends when the user changes a setting.
    bool announce(const QString& group, const QString& key, uint value)
    {
        portal_.colorScheme = value;
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        return QDBusConnection(QStringLiteral("portal")).send(signal);
    }

private:
    FakePortal portal_;
    QThread thread_;
    bool registered_ = false;
};

// Counts the program-wide palette changes while it lives.
struct PaletteChanges : QObject {
    int count = 0;
    PaletteChanges() { QApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
            ++count;
        return false;
    }
};

// The colour the first card is filled with, as the stack draws it now (it has no palette of its
// own: it wears the program's).
QColor cardFill(SuggestionStackView& stack)
{
    QImage picture(stack.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    stack.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture.pixelColor(stack.width() / 2, 4);
}

TEST(DesktopLook, APortalChangeToDarkTurnsTheShownCardsDarkWithoutARestart)
{
    PrivateSessionBus& bus = PrivateSessionBus::shared(false);
    ASSERT_TRUE(bus.isUp());
    PortalOnTheBus portal(2);
    ASSERT_TRUE(portal.registered());

    PortalColorScheme scheme;
    EXPECT_EQ(scheme.preference(), Preference::light);
    DesktopLook look(scheme);
    SuggestionStackView stack(nullptr, nullptr);
    stack.setCards({{QStringLiteral("Suggested rewrite"), QStringLiteral("Thanks!"), true,
                     QStringLiteral("1.0s"), false}});
    stack.resize(420, stack.fittingHeight(420));
    stack.layout()->setGeometry(stack.rect());
    stack.show();
    const QColor light = CardGallery::lightPalette().color(QPalette::Window);
    const QColor dark = CardGallery::darkPalette().color(QPalette::Window);
    EXPECT_EQ(cardFill(stack), light);

    // Another group's color-scheme, or another appearance setting, is not the desktop's scheme.
    PaletteChanges changes;
    ASSERT_TRUE(portal.announce(QStringLiteral("org.gnome.desktop.interface"), colorSchemeKey, 1));
    ASSERT_TRUE(portal.announce(appearance, QStringLiteral("accent-color"), 1));
    ASSERT_TRUE(portal.announce(appearance, colorSchemeKey, 0)); // no preference: still light
    EXPECT_TRUE(processEventsUntil([&] { return scheme.preference() == Preference::none; }));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(cardFill(stack), light);

    ASSERT_TRUE(portal.announce(appearance, colorSchemeKey, 1));
    EXPECT_TRUE(processEventsUntil([&] { return scheme.preference() == Preference::dark; }));
    EXPECT_EQ(cardFill(stack), dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark); // and every window
    EXPECT_EQ(changes.count, 1);

    ASSERT_TRUE(portal.announce(appearance, colorSchemeKey, 2));
    EXPECT_TRUE(processEventsUntil([&] { return scheme.preference() == Preference::light; }));
    EXPECT_EQ(cardFill(stack), light);
}

// The portal's first answer at the start, through ReadOne or, from an older portal, Read.
TEST(DesktopLook, TheStartReadsThePortalsColourScheme)
{
    PrivateSessionBus& bus = PrivateSessionBus::shared(false);
    ASSERT_TRUE(bus.isUp());
    struct Case {
        uint value;
        bool hasReadOne;
        Preference expected;
    };
    for (const Case& c : {Case{1, true, Preference::dark}, Case{2, true, Preference::light},
                          Case{0, true, Preference::none}, Case{1, false, Preference::dark},
                          Case{2, false, Preference::light}, Case{7, true, Preference::none}}) {
        SCOPED_TRACE(testing::Message() << c.value << (c.hasReadOne ? " ReadOne" : " Read"));
        PortalOnTheBus portal(c.value, c.hasReadOne);
        ASSERT_TRUE(portal.registered());
        PortalColorScheme scheme;
        EXPECT_EQ(scheme.preference(), c.expected);
    }
}

// No portal on the bus: KDE's settings file says dark.
TEST(DesktopLook, WithoutAPortalTheToolkitsSettingsDecide)
{
    PrivateSessionBus& bus = PrivateSessionBus::shared(false);
    ASSERT_TRUE(bus.isUp());
    const QString config = TestEnvironment::freshFolder(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("GSETTINGS_BACKEND", "memory"); // GNOME's settings at their defaults
    QFile kdeglobals(config + QStringLiteral("/kdeglobals"));
    ASSERT_TRUE(kdeglobals.open(QIODevice::WriteOnly));
    kdeglobals.write("[General]\nColorScheme=BreezeDark\n");
    kdeglobals.close();
    PortalColorScheme scheme;
    EXPECT_EQ(scheme.preference(), Preference::dark);
}

TEST(ToolkitColorScheme, ReadsEachToolkitsSetting)
{
    using namespace ToolkitColorScheme;
    struct Case {
        const char* name;
        Preference got;
        Preference expected;
    };
    const Case cases[] = {
        {"gnome prefer-dark", fromGnomeColorScheme(QStringLiteral("'prefer-dark'\n")), Preference::dark},
        {"gnome prefer-light", fromGnomeColorScheme(QStringLiteral("'prefer-light'")), Preference::light},
        {"gnome default", fromGnomeColorScheme(QStringLiteral("'default'")), Preference::none},
        {"gnome unreadable", fromGnomeColorScheme(QString()), Preference::none},
        {"gtk theme -dark", fromGtkThemeName(QStringLiteral("'Adwaita-dark'")), Preference::dark},
        {"gtk theme :dark", fromGtkThemeName(QStringLiteral("Adwaita:dark")), Preference::dark},
        {"gtk theme plain", fromGtkThemeName(QStringLiteral("'Adwaita'")), Preference::none},
        {"gtk theme darkish name", fromGtkThemeName(QStringLiteral("Darkroom")), Preference::none},
        {"kde scheme dark", fromKdeGlobals("[General]\nColorScheme=BreezeDark\n"), Preference::dark},
        {"kde scheme light", fromKdeGlobals("[General]\nColorScheme=BreezeLight\n"), Preference::light},
        {"kde scheme in another group", fromKdeGlobals("[KDE]\nColorScheme=BreezeDark\n"), Preference::none},
        {"kde dark window", fromKdeGlobals("[Colors:Window]\nBackgroundNormal=32,35,38\n"), Preference::dark},
        {"kde light window", fromKdeGlobals("[Colors:Window]\nBackgroundNormal=239,240,241\n"),
         Preference::light},
        {"kde broken window", fromKdeGlobals("[Colors:Window]\nBackgroundNormal=a,b\n"), Preference::none},
        {"kde nothing", fromKdeGlobals(""), Preference::none},
        {"gtk prefer dark", fromGtkSettings("[Settings]\ngtk-application-prefer-dark-theme=1\n"),
         Preference::dark},
        {"gtk prefer dark true", fromGtkSettings("[Settings]\ngtk-application-prefer-dark-theme = true\n"),
         Preference::dark},
        {"gtk theme name", fromGtkSettings("[Settings]\ngtk-theme-name=Arc-Dark\n"), Preference::dark},
        {"gtk light",
         fromGtkSettings("[Settings]\ngtk-theme-name=Arc\ngtk-application-prefer-dark-theme=0\n"),
         Preference::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

} // namespace
