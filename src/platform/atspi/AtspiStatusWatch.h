#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// The desktop's accessibility switch (org.a11y.Status.IsEnabled of the bus launcher), read once
// and then followed through the launcher's PropertiesChanged signal, so checking trust on a
// tick costs no call on the session bus. Read again when the launcher is replaced, or after
// this process set it.
class AtspiStatusWatch : public QObject {
    Q_OBJECT
public:
    AtspiStatusWatch();

    bool enabled();
    bool setEnabled(bool enabled);

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    static std::optional<bool> read(); // none when the launcher did not answer

    std::optional<bool> enabled_;
    QElapsedTimer failedRead_;
};
