#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The keys this program keeps in the keyring, one item each: the OpenRouter key, and the key of an
// OpenAI-compatible server (which never goes to OpenRouter, nor the OpenRouter key to the server).
enum class KeyItem { openRouter, server };

// The item's name, both its "service" attribute in the keyring and its word on the keyring
// helper's command line.
inline const char* keyItemName(KeyItem item)
{
    return item == KeyItem::server ? "server" : "openrouter";
}

// The item a name stands for; none for a name that is not one of ours.
inline std::optional<KeyItem> keyItemNamed(QByteArrayView name)
{
    for (const KeyItem item : {KeyItem::openRouter, KeyItem::server})
        if (name == keyItemName(item))
            return item;
    return std::nullopt;
}

// The desktop's keyring, holding one service key of this program. Every call blocks on the
// keyring service and may wait for the user (an unlock prompt): call it from a worker thread.
class Keyring {
public:
    struct Read {
        bool available = false; // a keyring service answered
        QString key;            // empty when none is stored
        QString error;          // why the keyring could not be used; never holds the key
    };

    virtual ~Keyring() = default;

    virtual Read readKey() = 0;
    // An empty key removes the entry. On failure returns false and sets `error`.
    virtual bool writeKey(const QString& key, QString* error) = 0;
};
