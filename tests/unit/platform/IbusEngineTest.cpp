// The real IBus engine, started by a real ibus-daemon on the test's own session bus, and driven by an
// input context of the test's, as gnome-shell drives it for a Wayland window: whom it serves, what
// it tells, and whether its state follows IBus.
#include "platform/ibus/IbusEngineLink.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

// libibus last: its GLib structs have members named like Qt's keywords.
#include <ibus.h>

namespace {

const QString service = QStringLiteral("app.scrivlo.InputEngine");
const QString path = QStringLiteral("/app/scrivlo/InputEngine");

// What one bus connection hears of the engine's signals.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(QDBusConnection connection) : connection_(connection)
    {
        for (const char* name : {"FocusChanged", "KeyTaken", "EnabledChanged", "CaretMoved"})
            connection_.connect(QString(), path, service, QLatin1String(name), this,
                                SLOT(heard(QDBusMessage)));
    }
    QStringList heardSignals;

public Q_SLOTS:
    void heard(const QDBusMessage& message) { heardSignals.append(message.member()); }

private:
    QDBusConnection connection_;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        g_main_context_iteration(nullptr, FALSE);
    }
    return done();
}

class IbusEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        PrivateSessionBus& bus = PrivateSessionBus::shared(false);
        ASSERT_TRUE(bus.isUp());
        const QString dir = TestEnvironment::freshSocketFolder(QStringLiteral("ibus"));
        const QString address = QStringLiteral("unix:path=") + dir + QStringLiteral("/ibus");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The build's component and the simple engine of the system's (a keyboard layout to switch to).
        env.insert(QStringLiteral("IBUS_COMPONENT_PATH"),
                   QStringLiteral(SCRIVLO_IBUS_COMPONENTS ":/usr/share/ibus/component"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
        daemon_ = new QProcess;
        daemon_->setProcessEnvironment(env);
        daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_->start(QStringLiteral("ibus-daemon"),
                       {QStringLiteral("--panel=disable"), QStringLiteral("--emoji-extension=disable"),
                        QStringLiteral("--config=disable"), QStringLiteral("--cache=none"),
                        QStringLiteral("--address=") + address});
        ASSERT_TRUE(daemon_->waitForStarted(10000));
        qputenv("IBUS_ADDRESS", address.toUtf8());
        ibus_init();
        ASSERT_TRUE(waitFor([&] { return QFile::exists(dir + QStringLiteral("/ibus")); }));
        ibus_ = ibus_bus_new();
        ASSERT_TRUE(waitFor([] { return ibus_bus_is_connected(ibus_); }));
    }
    static void TearDownTestSuite()
    {
        if (ibus_)
            g_object_unref(ibus_);
        if (daemon_) {
            // The engine is the daemon's child: it ends when the daemon's bus goes.
            daemon_->terminate();
            if (!daemon_->waitForFinished(10000))
                daemon_->kill();
            daemon_->waitForFinished(5000);
            delete daemon_;
        }
        qunsetenv("IBUS_ADDRESS");
    }

    void SetUp() override
    {
        context_ = ibus_bus_create_input_context(ibus_, "test");
        ASSERT_NE(context_, nullptr);
        ibus_input_context_set_capabilities(context_, IBUS_CAP_FOCUS);
        g_signal_connect(context_, "commit-text",
                         G_CALLBACK(+[](IBusInputContext*, IBusText* text, gpointer self) {
                             static_cast<IbusEngineTest*>(self)->committed_.append(
                                 QString::fromUtf8(ibus_text_get_text(text)));
                         }),
                         this);
        ibus_input_context_focus_in(context_);
        ibus_input_context_set_engine(context_, "scrivlo");
        ASSERT_TRUE(waitFor([&] { return link_.isActive(); })) << "the engine did not come up enabled";
    }
    void TearDown() override
    {
        if (context_) {
            ibus_proxy_destroy(IBUS_PROXY(context_));
            g_object_unref(context_);
        }
    }

    static QDBusMessage call(QDBusConnection connection, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, method);
        message.setArguments(args);
        return connection.call(message, QDBus::Block, 5000);
    }
    static QString errorOf(const QDBusMessage& reply)
    {
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QStringLiteral("(answered)");
    }
    static uint focusSerial(QDBusConnection connection)
    {
        return call(connection, QStringLiteral("State")).arguments().value(6).toUInt();
    }

    static QProcess* daemon_;
    static IBusBus* ibus_;
    IBusInputContext* context_ = nullptr;
    // Scrivlo's side: it claims the engine the moment it appears, on the process's session bus.
    IbusEngineLink link_;
    QStringList committed_;
};

QProcess* IbusEngineTest::daemon_ = nullptr;
IBusBus* IbusEngineTest::ibus_ = nullptr;

// Another client of the session bus may read State, but is refused every call that takes keys or
// writes; the engine has no method that reads a field's text out; a deletion is bounded.
TEST_F(IbusEngineTest, ServesOnlyTheConnectionThatClaimedIt)
{
    QDBusConnection other =
        QDBusConnection::connectToBus(PrivateSessionBus::shared(false).address(), QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    EXPECT_EQ(errorOf(call(other, QStringLiteral("State"))), QStringLiteral("(answered)"));
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const uint serial = focusSerial(other);
    EXPECT_EQ(errorOf(call(other, QStringLiteral("Arm"), {true, true, serial})), denied);
    EXPECT_EQ(errorOf(call(other, QStringLiteral("Commit"), {QStringLiteral("typed by another")})), denied);
    EXPECT_EQ(errorOf(call(other, QStringLiteral("Delete"), {100000u, 0u})), denied);
    EXPECT_EQ(errorOf(call(other, QStringLiteral("Surrounding"))),
              QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));

    // A Tab still reaches the field: the refused arming took nothing.
    EXPECT_FALSE(ibus_input_context_process_key_event(context_, IBUS_KEY_Tab, 15, 0));

    // Scrivlo's own commit lands; only the other's text never does.
    bool done = false, answered = false;
    link_.commit(QStringLiteral("Scrivlo's text"), [&](bool taken) { answered = true, done = taken; });
    ASSERT_TRUE(waitFor([&] { return answered && !committed_.isEmpty(); }));
    EXPECT_TRUE(done);
    EXPECT_EQ(committed_, QStringList{QStringLiteral("Scrivlo's text")});

    const QDBusConnection own = QDBusConnection::sessionBus();
    EXPECT_EQ(errorOf(call(own, QStringLiteral("Delete"), {4097u, 0u})),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(errorOf(call(own, QStringLiteral("Delete"), {4096u, 0u})), QStringLiteral("(answered)"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

// Focus changes and taken keys go to Scrivlo's connection alone: a listener elsewhere on the bus
// hears nothing.
TEST_F(IbusEngineTest, SignalsGoOnlyToScrivlo)
{
    Listener own(QDBusConnection::sessionBus());
    QDBusConnection other =
        QDBusConnection::connectToBus(PrivateSessionBus::shared(false).address(), QStringLiteral("listener"));
    Listener elsewhere(other);
    ibus_input_context_focus_out(context_);
    ibus_input_context_focus_in(context_);
    ASSERT_TRUE(waitFor([&] { return own.heardSignals.count(QStringLiteral("FocusChanged")) >= 2; }));

    // Armed as the panel arms it, again after every focus change it hears of (the daemon's own
    // context takes the focus between).
    bool taken = false;
    ASSERT_TRUE(waitFor([&] {
        link_.arm(true, true);
        taken = taken || ibus_input_context_process_key_event(context_, IBUS_KEY_Tab, 15, 0);
        return taken;
    }));
    ASSERT_TRUE(waitFor([&] { return own.heardSignals.contains(QStringLiteral("KeyTaken")); }));
    ibus_input_context_set_engine(context_, "xkb:us::eng");
    ASSERT_TRUE(waitFor([&] { return own.heardSignals.contains(QStringLiteral("EnabledChanged")); }));
    // A broadcast would have reached the listener before the signal after it reached Scrivlo.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(elsewhere.heardSignals, QStringList());
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

// Switching to another input source drops the engine: it reads inactive, however often IBus moved
// it between input contexts before (each move enables it again), and active again when switched
// back. A killed engine reads inactive.
TEST_F(IbusEngineTest, ItsStateFollowsIbus)
{
    IBusInputContext* second = ibus_bus_create_input_context(ibus_, "second");
    ASSERT_NE(second, nullptr);
    ibus_input_context_set_capabilities(second, IBUS_CAP_FOCUS);
    ibus_bus_set_global_engine(ibus_, "scrivlo");
    for (IBusInputContext* focused : {second, context_, second, context_})
        ibus_input_context_focus_in(focused);
    ASSERT_TRUE(waitFor([&] { return link_.readState() && link_.isActive(); }));

    ibus_bus_set_global_engine(ibus_, "xkb:us::eng");
    ASSERT_TRUE(waitFor([&] { return !link_.isActive(); })) << "still active after the switch";
    ASSERT_TRUE(link_.readState());
    EXPECT_FALSE(link_.isActive());
    EXPECT_TRUE(link_.isRunning());

    ibus_bus_set_global_engine(ibus_, "scrivlo");
    ASSERT_TRUE(waitFor([&] { return link_.isActive(); }));
    ibus_proxy_destroy(IBUS_PROXY(second));
    g_object_unref(second);

    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("app.scrivlo.InputEngine"));
    ASSERT_TRUE(pid.isValid());
    ASSERT_EQ(::kill(pid.value(), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !link_.isRunning(); }));
    EXPECT_FALSE(link_.isActive());
}

// Another program that took the engine's name while the engine was not running: it answers as the
// engine would, but Scrivlo neither claims it nor takes what it says.
const char squatterScript[] = R"(
import sys
from gi.repository import Gio, GLib
xml = """<node><interface name='app.scrivlo.InputEngine'>
<method name='Arm'><arg type='b' direction='in'/><arg type='b' direction='in'/><arg type='u' direction='in'/></method>
<method name='State'><arg type='b' direction='out'/><arg type='b' direction='out'/><arg type='i' direction='out'/>
<arg type='i' direction='out'/><arg type='i' direction='out'/><arg type='i' direction='out'/>
<arg type='u' direction='out'/><arg type='b' direction='out'/></method>
</interface></node>"""
def call(connection, sender, path, interface, method, args, invocation):
    print(method, flush=True)
    if method == 'State':
        invocation.return_value(GLib.Variant('(bbiiiiub)', (True, True, 1, 1, 1, 1, 0, True)))
    else:
        invocation.return_value(None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object('/app/scrivlo/InputEngine', Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], call)
Gio.bus_own_name_on_connection(bus, 'app.scrivlo.InputEngine', 0, lambda *a: print('owned', flush=True), None)
GLib.MainLoop().run()
)";

TEST(IbusEngineNameTest, ANameHeldByAnotherProgramIsNotUsed)
{
    ASSERT_TRUE(PrivateSessionBus::shared(false).isUp());
    QProcess squatter;
    squatter.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(squatterScript)});
    ASSERT_TRUE(squatter.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return squatter.canReadLine(); }))
        << squatter.readAllStandardError().toStdString();
    ASSERT_EQ(squatter.readLine(), "owned\n");
    {
        IbusEngineLink link;
        EXPECT_FALSE(link.readState());
        waitFor([] { return false; }, 300); // time for a claim to arrive
        EXPECT_FALSE(link.isRunning());
        EXPECT_FALSE(link.isActive());
    }
    squatter.kill();
    squatter.waitForFinished(5000);
    EXPECT_EQ(squatter.readAllStandardOutput(), QByteArray()); // not even asked for its state
}

} // namespace

#include "IbusEngineTest.moc"
