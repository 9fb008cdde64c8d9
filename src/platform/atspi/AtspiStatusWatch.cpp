#include "platform/atspi/AtspiStatusWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString launcher = QStringLiteral("org.a11y.Bus");
const QString launcherPath = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString status = QStringLiteral("org.a11y.Status");
const QString isEnabled = QStringLiteral("IsEnabled");
constexpr int readTimeoutMs = 250;
constexpr qint64 retryMs = 1000;

QDBusMessage launcherCall(const QString& method)
{
    return QDBusMessage::createMethodCall(launcher, launcherPath, properties, method);
}

} // namespace

AtspiStatusWatch::AtspiStatusWatch()
{
    QDBusConnection::sessionBus().connect(launcher, launcherPath, properties,
                                          QStringLiteral("PropertiesChanged"), this,
                                          SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    auto* replaced = new QDBusServiceWatcher(launcher, QDBusConnection::sessionBus(),
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(replaced, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { enabled_.reset(); });
}

bool AtspiStatusWatch::enabled()
{
    if (enabled_)
        return *enabled_;
    // A launcher that did not answer is asked again, once a second at most.
    if (failedRead_.isValid() && failedRead_.elapsed() < retryMs)
        return false;
    enabled_ = read();
    if (!enabled_)
        failedRead_.start();
    return enabled_.value_or(false);
}

std::optional<bool> AtspiStatusWatch::read()
{
    QDBusMessage call = launcherCall(QStringLiteral("Get"));
    call << status << isEnabled;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, readTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiStatusWatch::setEnabled(bool enabled)
{
    QDBusMessage call = launcherCall(QStringLiteral("Set"));
    call << status << isEnabled << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    enabled_.reset(); // what the launcher says now
    return reply.type() == QDBusMessage::ReplyMessage;
}

void AtspiStatusWatch::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                         const QStringList& invalidated)
{
    if (interface != status)
        return;
    if (const auto value = changed.constFind(isEnabled); value != changed.constEnd())
        enabled_ = value->toBool();
    else if (invalidated.contains(isEnabled))
        enabled_.reset();
}
