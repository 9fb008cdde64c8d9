#include "platform/secret/SecretServiceKeyring.h"

#include <libsecret/secret.h>

namespace {

// Items are found by this schema and attribute; the label is what keyring managers show.
const SecretSchema* keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.scrivlo.Scrivlo.ServiceKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

const char* itemLabel(KeyItem item)
{
    return item == KeyItem::server ? "Scrivlo: server API key" : "Scrivlo: OpenRouter API key";
}

QString takeError(GError* error)
{
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

} // namespace

Keyring::Read SecretServiceKeyring::readKey()
{
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(keySchema(), nullptr, &error, "service", keyItemName(item_), nullptr);
    if (error) {
        if (secret)
            secret_password_free(secret);
        return {false, QString(), takeError(error)};
    }
    Read read{true, QString(), QString()};
    if (secret) {
        read.key = QString::fromUtf8(secret);
        secret_password_free(secret); // wipes the copy libsecret handed us
    }
    return read;
}

bool SecretServiceKeyring::writeKey(const QString& key, QString* error)
{
    GError* failure = nullptr;
    if (key.isEmpty()) {
        secret_password_clear_sync(keySchema(), nullptr, &failure, "service", keyItemName(item_), nullptr);
    } else {
        const QByteArray utf8 = key.toUtf8();
        secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, itemLabel(item_), utf8.constData(),
                                   nullptr, &failure, "service", keyItemName(item_), nullptr);
    }
    if (failure) {
        const QString message = takeError(failure);
        if (error)
            *error = message;
        return false;
    }
    return true;
}
