#include "settings/AccessibilitySwitch.h"

#include <QDBusConnection>

AccessibilitySwitch::AccessibilitySwitch(QObject* parent) : QObject(parent)
{
    // Without a session bus nothing is watched; the view still reads the state when it is shown.
    QDBusConnection::sessionBus().connect(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("PropertiesChanged"), this,
                                          SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

void AccessibilitySwitch::propertiesChanged(const QString& interface, const QVariantMap& changedProperties,
                                            const QStringList& invalidated)
{
    if (interface != QStringLiteral("org.a11y.Status"))
        return;
    if (changedProperties.contains(QStringLiteral("IsEnabled")) ||
        invalidated.contains(QStringLiteral("IsEnabled")))
        Q_EMIT changed();
}
