#include "platform/atspi/AtspiTreeReader.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <QSet>

#include <functional>

namespace {

// Pipelined method calls to one application: all are sent before the first reply is awaited, so
// the round trips overlap; each has the same time-out, so a stopped application costs one
// time-out in all, not one per call.
class Pipeline {
public:
    Pipeline(DBusConnection* connection, const QByteArray& destination, int timeoutMs)
        : connection_(connection), destination_(destination), timeoutMs_(timeoutMs)
    {
    }
    ~Pipeline()
    {
        for (DBusPendingCall* pending : pending_) {
            if (pending) {
                dbus_pending_call_cancel(pending);
                dbus_pending_call_unref(pending);
            }
        }
    }

    // `append` adds the arguments.
    void call(const QByteArray& path, const char* interface, const char* method,
              const std::function<void(DBusMessage*)>& append = {})
    {
        DBusPendingCall* pending = nullptr;
        DBusMessage* message =
            dbus_message_new_method_call(destination_.constData(), path.constData(), interface, method);
        if (message) {
            if (append)
                append(message);
            if (!dbus_connection_send_with_reply(connection_, message, &pending, timeoutMs_))
                pending = nullptr;
            dbus_message_unref(message);
        }
        pending_.push_back(pending);
    }

    // Calls `use` with each reply in order (null for a failed call).
    void collect(const std::function<void(size_t index, DBusMessage* reply)>& use)
    {
        dbus_connection_flush(connection_);
        for (size_t i = 0; i < pending_.size(); ++i) {
            DBusPendingCall* pending = pending_[i];
            DBusMessage* reply = nullptr;
            if (pending) {
                dbus_pending_call_block(pending);
                reply = dbus_pending_call_steal_reply(pending);
                dbus_pending_call_unref(pending);
                pending_[i] = nullptr;
            }
            const bool ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            use(i, ok ? reply : nullptr);
            if (reply)
                dbus_message_unref(reply);
        }
        pending_.clear();
    }

private:
    DBusConnection* connection_;
    QByteArray destination_;
    int timeoutMs_;
    std::vector<DBusPendingCall*> pending_;
};

QString pathOf(AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    return object->path ? QString::fromUtf8(object->path) : QString();
}

// The object paths of an a(so) reply.
std::optional<QStringList> childPaths(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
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

std::optional<QString> stringInVariant(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(&top, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&inner, &text);
    return QString::fromUtf8(text);
}

std::optional<QRectF> rectangle(DBusMessage* reply)
{
    DBusMessageIter top;
    if (!reply || !dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_STRUCT)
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
    if (values[2] < 0 || values[3] < 0)
        return std::nullopt; // unreadable for now, as a single read treats it
    return QRectF(values[0], values[1], values[2], values[3]);
}

// A Collection query as a pipelined call: every element under the call's object in tree order,
// or those with one of `roles`; answered as an a(so) like GetChildren.
void callMatches(Pipeline& pipeline, const QByteArray& path, const std::vector<AtspiRole>& roles, int count)
{
    pipeline.call(path, "org.a11y.atspi.Collection", "GetMatches", [&](DBusMessage* message) {
        DBusMessageIter args;
        DBusMessageIter rule;
        DBusMessageIter array;
        dbus_message_iter_init_append(message, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
        const auto appendInts = [&](const dbus_int32_t* values, int size) {
            dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
            dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_INT32, &values, size);
            dbus_message_iter_close_container(&rule, &array);
        };
        const auto appendInt = [&](dbus_int32_t value) { dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &value); };
        const dbus_int32_t noStates[2] = {0, 0};
        appendInts(noStates, 2);
        appendInt(ATSPI_Collection_MATCH_ALL);
        dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &array);
        dbus_message_iter_close_container(&rule, &array);
        appendInt(ATSPI_Collection_MATCH_ALL);
        dbus_int32_t roleBits[4] = {0, 0, 0, 0}; // a bit set: role r is bit r % 32 of word r / 32
        for (AtspiRole role : roles)
            roleBits[role / 32] |= dbus_int32_t(1u << (role % 32));
        appendInts(roleBits, 4);
        appendInt(roles.empty() ? ATSPI_Collection_MATCH_ALL : ATSPI_Collection_MATCH_ANY);
        dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &array);
        dbus_message_iter_close_container(&rule, &array);
        appendInt(ATSPI_Collection_MATCH_ALL);
        dbus_bool_t invert = FALSE;
        dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
        dbus_message_iter_close_container(&args, &rule);
        dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
        dbus_int32_t limit = count;
        dbus_bool_t traverse = TRUE;
        dbus_message_append_args(message, DBUS_TYPE_UINT32, &sort, DBUS_TYPE_INT32, &limit, DBUS_TYPE_BOOLEAN, &traverse,
                                 DBUS_TYPE_INVALID);
    });
}

void callExtents(Pipeline& pipeline, const QByteArray& path)
{
    pipeline.call(path, "org.a11y.atspi.Component", "GetExtents", [](DBusMessage* message) {
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(message, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    });
}

GArray* matches(AtspiCollection* collection, GArray* roles, int count)
{
    AtspiMatchRule* rule = atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                roles, roles ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GError* error = nullptr;
    GArray* found = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, count, TRUE, &error);
    g_object_unref(rule);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    return found;
}

void freeMatches(GArray* found)
{
    if (!found)
        return;
    for (guint i = 0; i < found->len; ++i)
        g_object_unref(g_array_index(found, AtspiAccessible*, i));
    g_array_free(found, TRUE);
}

} // namespace

void AtspiTreeReader::clear()
{
    statics_.clear();
    staticIndex_.clear();
    connection_ = nullptr;
    last_.reset();
    walking_ = false;
}

// The last read still stands when nothing can have changed since: the same root and limits, no
// event from the application dispatched since it began, and the root and the texts placed last
// (the newest lines) where they were, so a scroll or a moved window is seen too. Events the
// application sent before answering these extents are queued ahead of the answers: any message
// still waiting to be dispatched counts as a possible change.
AtspiTreeReader::Recheck AtspiTreeReader::recheck(const QByteArray& busName, const QString& rootPath, int maxNodes,
                                                  int maxDepth, quint64 eventStamp)
{
    if (!last_ || busName != busName_ || last_->rootPath != rootPath || last_->maxNodes != maxNodes ||
        last_->maxDepth != maxDepth || last_->eventStamp != eventStamp)
        return Recheck::Changed;
    std::vector<size_t> placed;
    for (size_t i = statics_.size(); i-- > 0 && placed.size() < recheckedTexts;) {
        if (statics_[i].placed)
            placed.push_back(i);
    }
    auto* connection = static_cast<DBusConnection*>(connection_);
    Pipeline pipeline(connection, busName_, timeoutMs_);
    callExtents(pipeline, rootPath.toUtf8());
    for (size_t i : placed)
        callExtents(pipeline, statics_[i].path.toUtf8());
    bool answered = true;
    bool same = true;
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        if (index == 0) {
            answered = reply || !last_->rootExtents; // a root without extents fails every time
            same = rectangle(reply) == last_->rootExtents;
            return;
        }
        same = same && reply && rectangle(reply) == statics_[placed[index - 1]].extents;
    });
    if (!answered)
        return Recheck::Unanswered;
    const bool quiet = dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_COMPLETE;
    return same && quiet ? Recheck::Current : Recheck::Changed;
}

std::optional<QList<AXWalkNode>> AtspiTreeReader::read(AtspiAccessible* root, int maxNodes, int maxDepth,
                                                        quint64 eventStamp)
{
    const auto* rootObject = reinterpret_cast<AtspiObject*>(root);
    if (!rootObject->app || !rootObject->app->bus || !rootObject->app->bus_name) {
        clear();
        return std::nullopt;
    }
    switch (recheck(QByteArray(rootObject->app->bus_name), pathOf(root), maxNodes, maxDepth, eventStamp)) {
    case Recheck::Current:
        walking_ = true;
        return last_->order;
    case Recheck::Unanswered:
        clear(); // a read now would only wait for the time-out once more
        return std::nullopt;
    case Recheck::Changed:
        break;
    }
    clear();
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection)
        return std::nullopt;

    // Elements deeper than the walk goes are in the Collection's answer too; take enough of it
    // that the first maxNodes walked elements are surely inside.
    const int limit = maxNodes * 4;
    // The static texts are needed only by path: asked for directly, they cost no libatspi objects,
    // and the question is on its way while libatspi takes the first answer apart.
    std::optional<QStringList> staticPaths;
    Pipeline statics(rootObject->app->bus, QByteArray(rootObject->app->bus_name), timeoutMs_);
    callMatches(statics, pathOf(root).toUtf8(), {ATSPI_ROLE_STATIC, ATSPI_ROLE_LABEL}, limit);
    GArray* all = matches(collection, nullptr, limit);
    statics.collect([&](size_t, DBusMessage* reply) { staticPaths = childPaths(reply); });
    g_object_unref(collection);
    if (!all || !staticPaths) {
        freeMatches(all);
        return std::nullopt;
    }
    const bool truncated = int(all->len) >= limit;

    auto* connection = rootObject->app->bus;
    const QByteArray busName(rootObject->app->bus_name);
    const QString rootPath = pathOf(root);
    QHash<QString, AtspiAccessible*> byPath;
    QStringList preorder;
    for (guint i = 0; i < all->len; ++i) {
        AtspiAccessible* element = g_array_index(all, AtspiAccessible*, i);
        preorder.append(pathOf(element));
        byPath.insert(preorder.last(), element);
    }
    const QSet<QString> isStatic(staticPaths->cbegin(), staticPaths->cend());

    // Children of every element that is not a static text; static texts are taken as leaves,
    // which the comparison with the Collection's order below proves or disproves.
    QStringList parents{rootPath};
    for (const QString& path : preorder) {
        if (!isStatic.contains(path))
            parents.append(path);
    }
    QHash<QString, QStringList> children;
    bool failed = false;
    Pipeline pipeline(connection, busName, timeoutMs_);
    for (const QString& path : parents)
        pipeline.call(path.toUtf8(), "org.a11y.atspi.Accessible", "GetChildren");
    callExtents(pipeline, rootPath.toUtf8()); // for telling later whether the page moved
    std::optional<QRectF> rootExtents;
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        if (index == size_t(parents.size())) {
            rootExtents = rectangle(reply);
            return;
        }
        std::optional<QStringList> paths = childPaths(reply);
        if (!paths)
            failed = true;
        else
            children.insert(parents[qsizetype(index)], *paths);
    });

    // Rebuild the order, and the walk's own order (depth-limited, at most maxNodes) with it.
    QList<AXWalkNode> order;
    qsizetype checked = 0;
    bool complete = true;
    std::function<void(const QString&, int)> visit = [&](const QString& path, int depth) {
        if (failed)
            return;
        if (depth > 0) {
            if (checked >= preorder.size()) {
                complete = false; // beyond what the Collection gave
                return;
            }
            if (preorder[checked++] != path) {
                failed = true;
                return;
            }
        }
        if (depth <= maxDepth && order.size() < maxNodes) {
            AtspiAccessible* element = depth == 0 ? root : byPath.value(path);
            g_object_ref(element);
            const auto* object = reinterpret_cast<AtspiObject*>(element);
            AXElement handle{object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString(),
                             path, std::shared_ptr<void>(element, [](void* p) { g_object_unref(p); })};
            const bool staticText = depth > 0 && isStatic.contains(path);
            order.append({handle, depth, staticText});
            if (staticText) {
                staticIndex_.insert(path, statics_.size());
                StaticText text;
                text.path = path;
                statics_.push_back(text);
            }
        }
        for (const QString& child : children.value(path))
            visit(child, depth + 1);
    };
    visit(rootPath, 0);
    freeMatches(all);

    const bool exact = !failed && (truncated ? (complete || checked >= preorder.size()) && order.size() >= maxNodes
                                  : checked == preorder.size() && complete);
    if (!exact) {
        clear();
        return std::nullopt;
    }
    connection_ = connection;
    busName_ = busName;
    last_ = Read{rootPath, maxNodes, maxDepth, eventStamp, rootExtents, order};
    walking_ = true;
    return order;
}

void AtspiTreeReader::endWalk()
{
    walking_ = false;
}

void AtspiTreeReader::prefetch(const QList<AXElement>& elements, const QStringList& attributes)
{
    if (!walking_)
        return;
    std::vector<size_t> texts;
    for (const AXElement& element : elements) {
        if (const auto found = staticIndex_.constFind(element.path); found != staticIndex_.constEnd())
            texts.push_back(*found);
    }
    if (attributes.contains(QStringLiteral("AXValue")))
        fetchNames(texts);
    if (attributes.contains(QStringLiteral("AXPosition")) || attributes.contains(QStringLiteral("AXSize")))
        fetchExtents(texts);
}

void AtspiTreeReader::fetchNames(const std::vector<size_t>& texts)
{
    Pipeline pipeline(static_cast<DBusConnection*>(connection_), busName_, timeoutMs_);
    std::vector<size_t> asked;
    for (size_t i : texts) {
        if (statics_[i].named)
            continue;
        asked.push_back(i);
        pipeline.call(statics_[i].path.toUtf8(), DBUS_INTERFACE_PROPERTIES, "Get", [](DBusMessage* message) {
            const char* interface = "org.a11y.atspi.Accessible";
            const char* property = "Name";
            dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        });
    }
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        StaticText& text = statics_[asked[index]];
        text.named = true;
        text.name = stringInVariant(reply);
    });
}

void AtspiTreeReader::fetchExtents(const std::vector<size_t>& texts)
{
    Pipeline pipeline(static_cast<DBusConnection*>(connection_), busName_, timeoutMs_);
    std::vector<size_t> asked;
    for (size_t i : texts) {
        if (statics_[i].placed)
            continue;
        asked.push_back(i);
        callExtents(pipeline, statics_[i].path.toUtf8());
    }
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        StaticText& text = statics_[asked[index]];
        text.placed = true;
        text.extents = rectangle(reply);
    });
}

std::optional<std::optional<QString>> AtspiTreeReader::value(const AXElement& element)
{
    const auto found = staticIndex_.constFind(element.path);
    if (!walking_ || found == staticIndex_.constEnd() || !statics_[*found].named)
        return std::nullopt;
    return statics_[*found].name;
}

std::optional<std::optional<QRectF>> AtspiTreeReader::frame(const AXElement& element)
{
    const auto found = staticIndex_.constFind(element.path);
    if (!walking_ || found == staticIndex_.constEnd() || !statics_[*found].placed)
        return std::nullopt;
    return statics_[*found].extents;
}
