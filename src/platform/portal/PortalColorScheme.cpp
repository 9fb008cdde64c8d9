#include "platform/portal/PortalColorScheme.h"

#include "platform/portal/ToolkitColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
// A running portal answers in milliseconds; one that D-Bus has to start first may not, and the
// start-up does not wait longer for it (its later registration is followed).
constexpr int portalTimeoutMs = 1000;

// Read answers a variant inside a variant; ReadOne one variant.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QDBusMessage ask(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, settings, method);
    call << appearance << colorScheme;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, portalTimeoutMs);
}

} // namespace

PortalColorScheme::PortalColorScheme()
{
    // Read first: on Qt 6.4, connecting the signal before the session connection's first call
    // returned false (and the signal never came) in most runs.
    preference_ = readPortal().value_or(ToolkitColorScheme::read());
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(portal, portalPath, settings, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    auto* started = new QDBusServiceWatcher(portal, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(started, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { set(readPortal().value_or(preference_)); });
}

ColorScheme::Preference PortalColorScheme::fromPortalValue(const QVariant& value)
{
    bool ok = false;
    const uint number = unwrapped(value).toUInt(&ok);
    if (!ok)
        return Preference::none;
    return number == 1 ? Preference::dark : number == 2 ? Preference::light : Preference::none;
}

std::optional<ColorScheme::Preference> PortalColorScheme::readPortal()
{
    QDBusMessage reply = ask(QStringLiteral("ReadOne"));
    // ReadOne came with version 2 of the interface; older portals only have Read.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        reply = ask(QStringLiteral("Read"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return fromPortalValue(reply.arguments().constFirst());
}

void PortalColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == appearance && key == colorScheme)
        set(fromPortalValue(value.variant()));
}

void PortalColorScheme::set(Preference preference)
{
    if (preference == preference_)
        return;
    preference_ = preference;
    if (handler_)
        handler_(preference);
}
