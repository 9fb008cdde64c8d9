#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Tells when the desktop's accessibility switch (org.a11y.Status IsEnabled on the session bus,
// what Scrivlo's own dialog and the desktop's settings set) moves, so a view can redraw.
class AccessibilitySwitch : public QObject {
    Q_OBJECT
public:
    explicit AccessibilitySwitch(QObject* parent = nullptr);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changedProperties,
                           const QStringList& invalidated);
};
