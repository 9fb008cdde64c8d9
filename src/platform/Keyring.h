#pragma once

#include <QString>

// The desktop's keyring, holding the one service key of this program. Every call blocks on the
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
