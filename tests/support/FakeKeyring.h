#pragma once

#include "platform/Keyring.h"

#include <QMutex>
#include <QStringList>

// A keyring in memory: available or not, with every write recorded.
class FakeKeyring final : public Keyring {
public:
    struct State {
        QMutex lock;
        bool available = true;
        QString key;
        QStringList writes;
        bool failWrites = false;
    };

    explicit FakeKeyring(State& state) : state_(state) {}

    Read readKey() override
    {
        QMutexLocker locker(&state_.lock);
        if (!state_.available)
            return {false, QString(), QStringLiteral("The name org.freedesktop.secrets was not provided")};
        return {true, state_.key, QString()};
    }

    bool writeKey(const QString& key, QString* error) override
    {
        QMutexLocker locker(&state_.lock);
        state_.writes << key;
        if (state_.failWrites) {
            *error = QStringLiteral("Cannot create an item in a locked collection");
            return false;
        }
        state_.key = key;
        return true;
    }

private:
    State& state_;
};
