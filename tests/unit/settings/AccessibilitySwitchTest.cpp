// The settings window's status row follows the desktop's accessibility switch as it moves, on a
// session bus of the test's own with a stand-in for the accessibility bus launcher.
#include "support/FakeKeyring.h"
#include "support/PrivateSessionBus.h"

#include "settings/AccessibilitySwitch.h"
#include "settings/ApiKeyStore.h"
#include "settings/SettingsView.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>

#include <atomic>

namespace {

using TestEnvironment::processEventsUntil;

TEST(AccessibilitySwitchTest, TheStatusRowRedrawsWhenTheSwitchMoves)
{
    PrivateSessionBus& bus = PrivateSessionBus::shared(false);
    ASSERT_TRUE(bus.isUp());
    // The launcher's side: it owns org.a11y.Bus and announces IsEnabled changes.
    QDBusConnection launcher = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                             QStringLiteral("launcher"));
    ASSERT_TRUE(launcher.registerService(QStringLiteral("org.a11y.Bus")));
    const auto announce = [&](const QString& interface, bool enabled) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/a11y/bus"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << interface << QVariantMap{{QStringLiteral("IsEnabled"), enabled}} << QStringList();
        ASSERT_TRUE(launcher.send(signal));
    };

    FakeKeyring::State keyring;
    FakeClock clock;
    FakeMainQueue queue(clock);
    FakeBackground background;
    ApiKeyStore keyStore(std::make_unique<FakeKeyring>(keyring), background, queue);
    background.runPending();
    std::atomic_bool trusted{false};
    AccessibilitySwitch accessibilitySwitch;
    SettingsView view({keyStore, background, queue, [&] { return trusted.load(); },
                       QStringLiteral("/usr/bin/scrivlo"), &accessibilitySwitch});
    view.show();
    queue.runDue();
    QCoreApplication::processEvents();
    auto* row = view.findChild<QLabel*>(QStringLiteral("accessibilityLabel"));
    auto* hint = view.findChild<QLabel*>(QStringLiteral("accessibilityHint"));
    ASSERT_TRUE(row && hint);
    EXPECT_EQ(row->text(), QStringLiteral("Accessibility access required"));

    // Another property of another interface is no reason to look.
    trusted = true;
    announce(QStringLiteral("org.a11y.Other"), true);
    QCoreApplication::processEvents();

    announce(QStringLiteral("org.a11y.Status"), true);
    EXPECT_TRUE(
        processEventsUntil([&] { return row->text() == QStringLiteral("Accessibility access granted"); }));
    EXPECT_TRUE(hint->isHidden());

    trusted = false;
    announce(QStringLiteral("org.a11y.Status"), false);
    EXPECT_TRUE(
        processEventsUntil([&] { return row->text() == QStringLiteral("Accessibility access required"); }));
    EXPECT_FALSE(hint->isHidden());
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
}

} // namespace
