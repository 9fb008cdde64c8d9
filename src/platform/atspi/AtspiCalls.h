#pragma once

#include "platform/Accessibility.h"

#include <QByteArray>
#include <QRectF>
#include <QStringList>

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <functional>
#include <optional>
#include <vector>

// AT-SPI method calls sent straight over D-Bus, many at a time, and readers of their answers.
namespace AtspiCalls {

// Pipelined method calls to one application: up to `window` are on their way before the first
// reply is awaited, so the round trips overlap; each has the same time-out, so a stopped
// application costs one time-out in all, not one per call. The window keeps what is unread in
// the socket small: libdbus waits without a time-out while a socket is full.
class Pipeline {
public:
    Pipeline(DBusConnection* connection, const QByteArray& destination, int timeoutMs)
        : connection_(connection), destination_(destination), timeoutMs_(timeoutMs)
    {
    }
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // `append` adds the arguments. After a time-out nothing more is sent.
    void call(const QByteArray& path, const char* interface, const char* method,
              const std::function<void(DBusMessage*)>& append = {});
    // Calls `use` with each reply in order (null for a failed call).
    void collect(const std::function<void(size_t index, DBusMessage* reply)>& use);
    // Whether a call ran into the time-out.
    bool unanswered() const { return unanswered_; }

private:
    // A few hundred bytes a call: well inside a local socket's usual 208 KiB.
    static constexpr size_t window = 512;

    void await(size_t i);

    DBusConnection* connection_;
    QByteArray destination_;
    int timeoutMs_;
    std::vector<DBusPendingCall*> pending_;
    std::vector<DBusMessage*> replies_;
    size_t awaited_ = 0;
    bool unanswered_ = false;
};

void callExtents(Pipeline& pipeline, const QByteArray& path);
void callName(Pipeline& pipeline, const QByteArray& path);
void callChildCount(Pipeline& pipeline, const QByteArray& path);
void callChildAt(Pipeline& pipeline, const QByteArray& path, int index);
void callCharacterCount(Pipeline& pipeline, const QByteArray& path);
void callText(Pipeline& pipeline, const QByteArray& path, int start, int end);
void callCharacterExtents(Pipeline& pipeline, const QByteArray& path, int offset);
void callRangeExtents(Pipeline& pipeline, const QByteArray& path, int start, int end);

// The object paths of an a(so) answer.
std::optional<QStringList> childPaths(DBusMessage* reply);
// The object path of an (so) answer (GetChildAtIndex).
std::optional<QString> objectPath(DBusMessage* reply);
// A property's integer answer.
std::optional<int> intInVariant(DBusMessage* reply);
// A property's string answer.
std::optional<QString> stringInVariant(DBusMessage* reply);
// An extents answer; absent where a single read has no place (AtspiElement::placeOf).
std::optional<QRectF> rectangle(DBusMessage* reply);
// A method's string answer (GetText).
std::optional<QString> stringReply(DBusMessage* reply);
// A method's list of strings answer (GetInterfaces).
std::optional<QStringList> stringList(DBusMessage* reply);
// A GetState answer: whether the state is set.
std::optional<bool> hasState(DBusMessage* reply, AtspiStateType state);
// A GetRole answer.
std::optional<AtspiRole> role(DBusMessage* reply);
// An extents answer of four integers (the Text interface's), as a single read has it.
std::optional<QRectF> fourIntegers(DBusMessage* reply);
// A GetRole answer, as a walk tells roles apart.
std::optional<AXWalkRole> walkRole(DBusMessage* reply);

struct FocusedState {
    std::optional<bool> focused; // nullopt when the call failed
    bool unanswered = false;     // the call ran into the time-out
};
// Whether the element has the focused state, asked with a time-out of exactly `timeoutMs`
// (libatspi's own calls may wait longer).
FocusedState focusedState(DBusConnection* bus, const QByteArray& busName, const QByteArray& path,
                          int timeoutMs);

// The application's own socket for AT-SPI calls, as it announces it: calls over it skip the bus
// daemon, which otherwise carries every call and its answer. Only local sockets are taken.
struct Peer {
    DBusConnection* peer = nullptr; // null when there is none to open
    bool unanswered = false;        // the application did not answer the question in time
};
Peer openPeer(DBusConnection* bus, const QByteArray& busName, int timeoutMs);
void closePeer(DBusConnection* peer);
// Nothing listens on the application's socket: whatever it sent unasked is dropped.
void dropQueuedMessages(DBusConnection* peer);

// Whether every event the bus has received was dispatched (so the listeners have seen it).
// Answers nobody waits for any more are dispatched, which drops them; an event stops the search.
// Never called from inside a dispatch of the bus, which would wait for itself.
bool eventsDispatched(DBusConnection* bus);

} // namespace AtspiCalls
