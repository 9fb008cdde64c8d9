#pragma once

#include "platform/InputMethod.h"
#include "platform/KeyTap.h"

#include <QObject>

#include <optional>
#include <utility>

class QDBusServiceWatcher;

// Scrivlo's side of its IBus engine (scrivlo-ibus-engine, a process ibus-daemon runs), over the
// session bus. The engine takes a key only while armed from here, for the field that has its focus:
// a focus change there disarms it, and so does this process leaving the bus, so the user's typing is
// never held by a Scrivlo that is gone. An arming names the focus it was meant for; one that crossed
// a focus change on the way arms nothing, and the next arm() after a focus change is sent again.
// The engine serves the first connection that arms it: this one arms it (with nothing) the moment
// it appears, so the engine's signals come here and its insertions are Scrivlo's alone.
class IbusEngineLink final : public QObject, public KeyTap, public InputMethod {
    Q_OBJECT
public:
    IbusEngineLink();
    ~IbusEngineLink() override;

    // KeyTap
    bool create() override { return true; }
    void arm(bool escape, bool tab) override;
    void setHandler(std::function<void(Key)> handler) override { handler_ = std::move(handler); }

    // InputMethod
    bool isActive() override { return running_ && enabled_; }
    Status status() override;
    std::optional<QRect> caret() override { return caret_; }
    void deleteAround(qint64 before, qint64 after, std::function<void(bool)> done) override;
    void commit(const QString& text, std::function<void(bool)> done) override;

    // Asks the engine for its state and waits for the answer (for `scrivlo inspect`); false when
    // no engine answers.
    bool readState();
    void takeState(const QList<QVariant>& values);
    bool isRunning() const { return running_; }

private Q_SLOTS:
    void keyTaken(const QString& key);
    void caretMoved(int x, int y, int width, int height);
    void focusChanged(bool focused, uint serial);
    void enabledChanged(bool enabled);

private:
    void engineAppeared();
    void engineGone();
    void noteActive();
    void call(const QString& method, const QList<QVariant>& args, std::function<void(bool)> done);

    std::function<void(Key)> handler_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool running_ = false;
    bool ended_ = false;   // the engine left the bus after it had been seen (ended or killed)
    bool enabled_ = false; // the input source in use
    bool loggedActive_ = false;
    bool focused_ = false;
    std::optional<QRect> caret_;
    uint focusSerial_ = 0;                      // the engine's count of focus changes, as last heard
    std::optional<std::pair<bool, bool>> sent_; // what the engine holds, when known
};
