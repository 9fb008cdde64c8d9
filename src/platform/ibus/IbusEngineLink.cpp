#include "platform/ibus/IbusEngineLink.h"

#include "core/FileLog.h"
#include "platform/ibus/IbusDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString service = QStringLiteral("app.scrivlo.InputEngine");
const QString path = QStringLiteral("/app/scrivlo/InputEngine");
const QString interface = QStringLiteral("app.scrivlo.InputEngine");
constexpr int callTimeoutMs = 2000;
// The engine refuses a deletion of more characters on either side of the caret.
constexpr qint64 mostDeleted = 4096;
// Scrivlo's input source in GNOME's settings (the engine's name in its component file).
constexpr char chosenSource[] = "ibus:scrivlo";

// The name is the engine's only while the engine's own program holds it: a program that took it
// while the engine was not running would otherwise be handed Scrivlo's texts and could fake keys.
bool heldByTheEngine()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QDBusReply<uint> pid = bus->servicePid(service);
    if (!pid.isValid())
        return false;
    QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget();
    program.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$"))); // replaced by an update
    return QFileInfo(program).fileName() == QLatin1String("scrivlo-ibus-engine");
}

} // namespace

IbusEngineLink::IbusEngineLink()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(service, path, interface, QStringLiteral("KeyTaken"), this, SLOT(keyTaken(QString)));
    bus.connect(service, path, interface, QStringLiteral("CaretMoved"), this,
                SLOT(caretMoved(int, int, int, int)));
    bus.connect(service, path, interface, QStringLiteral("FocusChanged"), this,
                SLOT(focusChanged(bool, uint)));
    bus.connect(service, path, interface, QStringLiteral("EnabledChanged"), this, SLOT(enabledChanged(bool)));
    watcher_ = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty())
                    engineGone();
                else
                    engineAppeared();
            });
    if (bus.interface() && bus.interface()->isServiceRegistered(service))
        engineAppeared();
}

IbusEngineLink::~IbusEngineLink()
{
    if (running_ && sent_ && (sent_->first || sent_->second))
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Arm")) << false << false,
            QDBus::NoBlock);
}

void IbusEngineLink::arm(bool escape, bool tab)
{
    if (!running_)
        return;
    const std::pair<bool, bool> wanted{escape, tab};
    if (sent_ == wanted)
        return;
    sent_ = wanted;
    call(QStringLiteral("Arm"), {QVariant(escape), QVariant(tab), QVariant::fromValue(focusSerial_)}, {});
}

void IbusEngineLink::deleteAround(qint64 before, qint64 after, std::function<void(bool)> done)
{
    call(QStringLiteral("Delete"),
         {QVariant::fromValue(uint(std::clamp<qint64>(before, 0, mostDeleted))),
          QVariant::fromValue(uint(std::clamp<qint64>(after, 0, mostDeleted)))},
         std::move(done));
}

void IbusEngineLink::commit(const QString& text, std::function<void(bool)> done)
{
    call(QStringLiteral("Commit"), {QVariant(text)}, std::move(done));
}

void IbusEngineLink::call(const QString& method, const QList<QVariant>& args, std::function<void(bool)> done)
{
    if (!running_) {
        if (done)
            done(false);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* call) {
                const QDBusMessage reply = call->reply();
                call->deleteLater();
                if (!done)
                    return;
                const QList<QVariant> values = reply.arguments();
                done(reply.type() == QDBusMessage::ReplyMessage &&
                     (values.isEmpty() || values.first().toBool()));
            });
}

bool IbusEngineLink::readState()
{
    running_ = false;
    if (!heldByTheEngine())
        return false;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("State")), QDBus::Block,
        callTimeoutMs);
    const QList<QVariant> values = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || values.size() < 8)
        return false;
    running_ = true;
    takeState(values);
    return true;
}

// focused, hasCaret, x, y, width, height, focusSerial, enabled
void IbusEngineLink::takeState(const QList<QVariant>& values)
{
    if (values.size() < 8)
        return;
    focused_ = values[0].toBool();
    focusSerial_ = values[6].toUInt();
    enabled_ = values[7].toBool();
    caret_.reset();
    if (values[1].toBool())
        caret_ = QRect(values[2].toInt(), values[3].toInt(), values[4].toInt(), values[5].toInt());
    noteActive();
}

void IbusEngineLink::keyTaken(const QString& key)
{
    if (!handler_)
        return;
    if (key == QStringLiteral("tab"))
        handler_(Key::tab);
    else if (key == QStringLiteral("escape"))
        handler_(Key::escape);
}

void IbusEngineLink::caretMoved(int x, int y, int width, int height)
{
    caret_ = QRect(x, y, width, height);
}

void IbusEngineLink::focusChanged(bool focused, uint serial)
{
    focused_ = focused;
    focusSerial_ = serial;
    caret_.reset(); // the new field reports its own
    sent_.reset();  // the engine disarmed itself, and may have refused an arming that crossed this
}

void IbusEngineLink::enabledChanged(bool enabled)
{
    enabled_ = enabled;
    noteActive();
}

// The log says when Wayland-native fields gain or lose their only channel.
void IbusEngineLink::noteActive()
{
    if (loggedActive_ == isActive())
        return;
    loggedActive_ = isActive();
    FileLog::log(QStringLiteral("input method engine active -> ") +
                 (isActive() ? QStringLiteral("true") : QStringLiteral("false")));
}

InputMethod::Status IbusEngineLink::status()
{
    if (isActive())
        return Status::active;
    if (!IbusDaemon::isRunning())
        return Status::noIbus;
    // GNOME drives its input context's engine itself (IBus's global engine stays unset): its own
    // settings say which source is chosen. A source chosen but not served is an engine that ended.
    const std::optional<QString> chosen = IbusDaemon::chosenGnomeSource();
    if (chosen ? *chosen == QLatin1String(chosenSource) : ended_)
        return Status::stopped;
    return Status::notChosen;
}

void IbusEngineLink::engineAppeared()
{
    if (!heldByTheEngine()) {
        engineGone();
        FileLog::log(
            QStringLiteral("the input method engine's bus name is held by another program: not used"));
        return;
    }
    running_ = true;
    ended_ = false;
    // Armed with nothing, the engine is this connection's: its signals come here from now on, and
    // the State asked next (answered after the arming, on the same connection) is current.
    sent_ = std::pair{false, false};
    call(QStringLiteral("Arm"), {QVariant(false), QVariant(false), QVariant::fromValue(focusSerial_)},
         [](bool taken) {
             if (!taken)
                 FileLog::log(QStringLiteral("the input method engine already serves another connection: "
                                             "it takes no keys and inserts nothing for this one"));
         });
    // Its current state, without waiting: focus and caret come with the answer.
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("State")), callTimeoutMs),
        this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        takeState(call->reply().arguments());
        call->deleteLater();
    });
}

void IbusEngineLink::engineGone()
{
    ended_ = running_;
    running_ = false;
    enabled_ = false;
    noteActive();
    focused_ = false;
    caret_.reset();
    sent_.reset();
}
