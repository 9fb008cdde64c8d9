#pragma once

#include "platform/Keyring.h"

// The keyring through the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC, ...),
// over libsecret. Each key is one item in the default collection.
class SecretServiceKeyring final : public Keyring {
public:
    explicit SecretServiceKeyring(KeyItem item = KeyItem::openRouter) : item_(item) {}

    Read readKey() override;
    bool writeKey(const QString& key, QString* error) override;

private:
    KeyItem item_;
};
