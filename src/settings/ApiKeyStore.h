#pragma once

#include "platform/Keyring.h"
#include "platform/MainQueue.h"

#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The service key as the keyring holds it. Keyring calls may block (D-Bus, an unlock prompt), so
// they run in the background, one at a time and in order; the last key read or stored is kept in
// memory so that the many requests of a typing session ask the keyring once, not every time.
class ApiKeyStore : public QObject {
    Q_OBJECT
public:
    enum class State { loading, ready, unavailable };

    // Starts reading the key at once; without a keyring the store is unavailable from the start.
    ApiKeyStore(std::unique_ptr<Keyring> keyring, Background& background, MainQueue& mainQueue,
                QObject* parent = nullptr);
    // Waits for the keyring call in flight.
    ~ApiKeyStore() override;

    State state() const;
    QString key() const;
    // The last keyring failure, for the settings window; empty when the last call worked.
    QString error() const;

    // Runs `done` on the main thread once the first read is over (on a later turn when it is).
    void whenLoaded(std::function<void()> done);

    // Keeps `key` at once and writes it to the keyring in the background (empty: removes the
    // entry). Quick successive calls write only the newest key after the one in flight. Main
    // thread.
    void store(const QString& key);

    // The key source of AppSettings, callable from any thread. A worker that asks while the first
    // read runs waits for it; the main thread never waits and gets what is known.
    QString keyForRequest() const;

    // Tests: blocks until no keyring call is pending.
    bool waitForIdle(int timeoutMs) const;

Q_SIGNALS:
    // State, key or error changed (main thread).
    void changed();

private:
    void startJob(std::function<void()> work);
    // True when a key stored meanwhile is to be written next.
    bool finishLoad(const Keyring::Read& read);
    void writePending();
    void announce();

    std::unique_ptr<Keyring> keyring_;
    Background& background_;
    OwnedPosts posts_;
    QList<std::shared_ptr<Background::Job>> jobs_; // main thread

    mutable std::mutex lock_;
    mutable std::condition_variable loaded_;
    mutable std::condition_variable idle_;
    State state_ = State::unavailable;
    QString key_;
    QString error_;
    bool storedBeforeLoad_ = false;
    std::optional<QString> pending_;
    bool writing_ = false;
    QList<std::function<void()>> onLoaded_;
};
