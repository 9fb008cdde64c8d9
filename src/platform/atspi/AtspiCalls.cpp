#include "platform/atspi/AtspiCalls.h"

#include "platform/atspi/AtspiElement.h"

namespace AtspiCalls {

Pipeline::~Pipeline()
{
    for (DBusPendingCall* pending : pending_) {
        if (pending) {
            dbus_pending_call_cancel(pending);
            dbus_pending_call_unref(pending);
        }
    }
    for (DBusMessage* reply : replies_) {
        if (reply)
            dbus_message_unref(reply);
    }
}

void Pipeline::call(const QByteArray& path, const char* interface, const char* method,
                    const std::function<void(DBusMessage*)>& append)
{
    DBusPendingCall* pending = nullptr;
    DBusMessage* message = unanswered_ ? nullptr
                                       : dbus_message_new_method_call(destination_.constData(),
                                                                      path.constData(), interface, method);
    if (message) {
        if (append)
            append(message);
        if (!dbus_connection_send_with_reply(connection_, message, &pending, timeoutMs_))
            pending = nullptr;
        dbus_message_unref(message);
    }
    pending_.push_back(pending);
    replies_.push_back(nullptr);
    if (pending_.size() - awaited_ > window)
        await(awaited_++);
}

void Pipeline::collect(const std::function<void(size_t index, DBusMessage* reply)>& use)
{
    for (; awaited_ < pending_.size(); ++awaited_)
        await(awaited_);
    for (size_t i = 0; i < replies_.size(); ++i) {
        DBusMessage* reply = replies_[i];
        const bool ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        use(i, ok ? reply : nullptr);
    }
}

void Pipeline::await(size_t i)
{
    DBusPendingCall* pending = pending_[i];
    if (!pending)
        return;
    dbus_pending_call_block(pending);
    replies_[i] = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    pending_[i] = nullptr;
    if (replies_[i] && dbus_message_is_error(replies_[i], DBUS_ERROR_NO_REPLY))
        unanswered_ = true;
}

Peer openPeer(DBusConnection* bus, const QByteArray& busName, int timeoutMs)
{
    Peer opened;
    DBusMessage* message =
        dbus_message_new_method_call(busName.constData(), "/org/a11y/atspi/accessible/root",
                                     "org.a11y.atspi.Application", "GetApplicationBusAddress");
    if (!message)
        return opened;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, timeoutMs, &error);
    dbus_message_unref(message);
    opened.unanswered = dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY);
    dbus_error_free(&error);
    if (!reply)
        return opened;
    const char* address = nullptr;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) &&
        QByteArray(address).startsWith("unix:"))
        opened.peer = dbus_connection_open_private(address, nullptr);
    dbus_message_unref(reply);
    return opened;
}

void closePeer(DBusConnection* peer)
{
    dbus_connection_close(peer);
    dbus_connection_unref(peer);
}

void dropQueuedMessages(DBusConnection* peer)
{
    while (DBusMessage* message = dbus_connection_pop_message(peer))
        dbus_message_unref(message);
}

std::optional<QStringList> childPaths(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    QStringList paths;
    DBusMessageIter array;
    dbus_message_iter_recurse(&top, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&array, &entry);
        dbus_message_iter_next(&entry); // the bus name: children live in the same application
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_OBJECT_PATH)
            return std::nullopt;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&entry, &path);
        paths.append(QString::fromUtf8(path));
        dbus_message_iter_next(&array);
    }
    return paths;
}

std::optional<QString> objectPath(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&top, &entry);
    dbus_message_iter_next(&entry); // the bus name: children live in the same application
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&entry, &path);
    return QString::fromUtf8(path);
}

namespace {

// The value of a reply that is one variant holding a value of D-Bus type `type`.
template <typename Value> std::optional<Value> basicInVariant(DBusMessage* reply, int type)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(&top, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != type)
        return std::nullopt;
    Value value{};
    dbus_message_iter_get_basic(&inner, &value);
    return value;
}

} // namespace

std::optional<int> intInVariant(DBusMessage* reply)
{
    const std::optional<dbus_int32_t> value = basicInVariant<dbus_int32_t>(reply, DBUS_TYPE_INT32);
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

std::optional<QString> stringInVariant(DBusMessage* reply)
{
    const std::optional<const char*> text = basicInVariant<const char*>(reply, DBUS_TYPE_STRING);
    return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
}

std::optional<QRectF> rectangle(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(&top, &fields);
    dbus_int32_t values[4] = {};
    for (dbus_int32_t& value : values) {
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32)
            return std::nullopt;
        dbus_message_iter_get_basic(&fields, &value);
        dbus_message_iter_next(&fields);
    }
    return AtspiElement::placeOf(values[0], values[1], values[2], values[3]); // as a single read has it
}

std::optional<QRectF> fourIntegers(DBusMessage* reply)
{
    dbus_int32_t values[4] = {};
    if (!reply ||
        !dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &values[0], DBUS_TYPE_INT32, &values[1],
                               DBUS_TYPE_INT32, &values[2], DBUS_TYPE_INT32, &values[3], DBUS_TYPE_INVALID))
        return std::nullopt;
    return AtspiElement::placeOf(values[0], values[1], values[2], values[3]);
}

void callExtents(Pipeline& pipeline, const QByteArray& path)
{
    pipeline.call(path, "org.a11y.atspi.Component", "GetExtents", [](DBusMessage* message) {
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(message, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    });
}

void callName(Pipeline& pipeline, const QByteArray& path)
{
    pipeline.call(path, DBUS_INTERFACE_PROPERTIES, "Get", [](DBusMessage* message) {
        const char* interface = "org.a11y.atspi.Accessible";
        const char* property = "Name";
        dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
    });
}

void callChildCount(Pipeline& pipeline, const QByteArray& path)
{
    pipeline.call(path, DBUS_INTERFACE_PROPERTIES, "Get", [](DBusMessage* message) {
        const char* interface = "org.a11y.atspi.Accessible";
        const char* property = "ChildCount";
        dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
    });
}

void callChildAt(Pipeline& pipeline, const QByteArray& path, int index)
{
    pipeline.call(path, "org.a11y.atspi.Accessible", "GetChildAtIndex", [index](DBusMessage* message) {
        dbus_int32_t at = index;
        dbus_message_append_args(message, DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
    });
}

void callCharacterCount(Pipeline& pipeline, const QByteArray& path)
{
    pipeline.call(path, DBUS_INTERFACE_PROPERTIES, "Get", [](DBusMessage* message) {
        const char* interface = "org.a11y.atspi.Text";
        const char* property = "CharacterCount";
        dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
    });
}

void callText(Pipeline& pipeline, const QByteArray& path, int start, int end)
{
    pipeline.call(path, "org.a11y.atspi.Text", "GetText", [start, end](DBusMessage* message) {
        dbus_int32_t from = start;
        dbus_int32_t to = end;
        dbus_message_append_args(message, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
    });
}

void callCharacterExtents(Pipeline& pipeline, const QByteArray& path, int offset)
{
    pipeline.call(path, "org.a11y.atspi.Text", "GetCharacterExtents", [offset](DBusMessage* message) {
        dbus_int32_t at = offset;
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(message, DBUS_TYPE_INT32, &at, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    });
}

void callRangeExtents(Pipeline& pipeline, const QByteArray& path, int start, int end)
{
    pipeline.call(path, "org.a11y.atspi.Text", "GetRangeExtents", [start, end](DBusMessage* message) {
        dbus_int32_t from = start;
        dbus_int32_t to = end;
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(message, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_UINT32,
                                 &screen, DBUS_TYPE_INVALID);
    });
}

std::optional<QString> stringReply(DBusMessage* reply)
{
    const char* text = nullptr;
    if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return std::nullopt;
    return QString::fromUtf8(text);
}

std::optional<QStringList> stringList(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    QStringList strings;
    DBusMessageIter array;
    dbus_message_iter_recurse(&top, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&array, &text);
        strings.append(QString::fromUtf8(text));
        dbus_message_iter_next(&array);
    }
    return strings;
}

std::optional<bool> hasState(DBusMessage* reply, AtspiStateType state)
{
    DBusMessageIter top;
    DBusMessageIter words;
    if (!reply || !dbus_message_iter_init(reply, &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    dbus_message_iter_recurse(&top, &words);
    dbus_uint32_t bits[2] = {0, 0};
    for (dbus_uint32_t& word : bits) {
        if (dbus_message_iter_get_arg_type(&words) != DBUS_TYPE_UINT32)
            return std::nullopt;
        dbus_message_iter_get_basic(&words, &word);
        dbus_message_iter_next(&words);
    }
    return (bits[state / 32] >> (state % 32) & 1u) != 0;
}

std::optional<AtspiRole> role(DBusMessage* reply)
{
    dbus_uint32_t role = 0;
    if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID))
        return std::nullopt;
    return AtspiRole(role);
}

std::optional<AXWalkRole> walkRole(DBusMessage* reply)
{
    const std::optional<AtspiRole> found = role(reply);
    return found ? std::optional<AXWalkRole>(AtspiElement::walkRoleOf(*found)) : std::nullopt;
}

FocusedState focusedState(DBusConnection* bus, const QByteArray& busName, const QByteArray& path,
                          int timeoutMs)
{
    Pipeline pipeline(bus, busName, timeoutMs);
    pipeline.call(path, "org.a11y.atspi.Accessible", "GetState");
    FocusedState state;
    pipeline.collect(
        [&](size_t, DBusMessage* reply) { state.focused = hasState(reply, ATSPI_STATE_FOCUSED); });
    state.unanswered = pipeline.unanswered();
    return state;
}

bool eventsDispatched(DBusConnection* bus)
{
    for (int i = 0; i < 1000 && dbus_connection_get_dispatch_status(bus) == DBUS_DISPATCH_DATA_REMAINS; ++i) {
        DBusMessage* next = dbus_connection_borrow_message(bus);
        if (!next)
            break;
        const bool event = dbus_message_get_type(next) == DBUS_MESSAGE_TYPE_SIGNAL;
        dbus_connection_return_message(bus, next);
        if (event)
            return false;
        dbus_connection_dispatch(bus);
    }
    return dbus_connection_get_dispatch_status(bus) == DBUS_DISPATCH_COMPLETE;
}

} // namespace AtspiCalls
