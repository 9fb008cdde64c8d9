#pragma once

#include "platform/ColorScheme.h"

#include <QDBusVariant>
#include <QObject>

#include <optional>

// The freedesktop appearance setting (org.freedesktop.appearance color-scheme) from the settings
// portal on the session bus, followed through its SettingChanged signal. Read once at the start,
// before any window is built; without a portal the toolkits' settings stand in. A portal that
// starts later is asked then.
class PortalColorScheme final : public QObject, public ColorScheme {
    Q_OBJECT
public:
    PortalColorScheme();

    Preference preference() override { return preference_; }
    void onChange(std::function<void(Preference)> handler) override { handler_ = std::move(handler); }

    // The portal's number: 1 prefers dark, 2 prefers light, anything else none.
    static Preference fromPortalValue(const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    // None when no portal answers or it does not know the setting.
    static std::optional<Preference> readPortal();
    void set(Preference preference);

    Preference preference_ = Preference::none;
    std::function<void(Preference)> handler_;
};
