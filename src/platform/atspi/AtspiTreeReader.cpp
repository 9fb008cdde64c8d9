#include "platform/atspi/AtspiTreeReader.h"

#include "platform/atspi/AtspiCalls.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <QSet>

#include <functional>

namespace {

using namespace AtspiCalls;

QString pathOf(AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    return object->path ? QString::fromUtf8(object->path) : QString();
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

// A handle holding one reference of its own.
AXElement elementOf(AtspiAccessible* accessible)
{
    g_object_ref(accessible);
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    return {object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString(), pathOf(accessible),
            std::shared_ptr<void>(accessible, [](void* p) { g_object_unref(p); })};
}

AtspiAccessible* rawOf(const AXElement& element)
{
    return static_cast<AtspiAccessible*>(element.handle.get());
}

} // namespace

AtspiTreeReader::~AtspiTreeReader()
{
    dropPeer();
}

// Calls of a walk go over the application's own socket when it has one, else over the bus.
DBusConnection* AtspiTreeReader::callConnection()
{
    if (!peer_ && !peerTried_ && !withoutPeer_.contains(busName_)) {
        peerTried_ = true;
        bool unanswered = false;
        peer_ = openPeer(connection_, busName_, timeoutMs_, unanswered);
        if (!peer_ && !unanswered)
            withoutPeer_.insert(busName_);
        stalled_ = stalled_ || unanswered;
    }
    return peer_ ? peer_ : connection_;
}

void AtspiTreeReader::callsDone(bool unanswered)
{
    if (peer_ && !dbus_connection_get_is_connected(peer_)) {
        // The socket broke (or never worked): what failed with it says nothing of the
        // application, whose calls go over the bus from now on.
        withoutPeer_.insert(busName_);
        dropPeer();
        return;
    }
    stalled_ = stalled_ || unanswered;
    if (peer_)
        dropQueuedMessages(peer_);
}

void AtspiTreeReader::dropPeer()
{
    if (peer_)
        closePeer(peer_);
    peer_ = nullptr;
}

void AtspiTreeReader::clear()
{
    dropPeer();
    peerTried_ = false;
    nodes_.clear();
    partial_ = false;
    last_.reset();
    changes_.clear();
    changesLost_ = false;
    connection_ = nullptr;
    busName_.clear();
    walking_ = false;
}

// What an event means for a kept tree; nullopt for what a walk does not read (states,
// descriptions, values).
std::optional<AtspiTreeReader::Change::Kind> AtspiTreeReader::kindOf(const char* type)
{
    const QByteArray name(type);
    if (name.startsWith("object:children-changed"))
        return Change::Children;
    if (name.startsWith("object:text-changed"))
        return Change::Text;
    if (name == "object:property-change:accessible-name")
        return Change::Name;
    if (name.startsWith("object:bounds-changed") || name.startsWith("object:visible-data-changed"))
        return Change::Moved;
    if (name.startsWith("object:state-changed") || name.startsWith("object:property-change:accessible-description") ||
        name.startsWith("object:property-change:accessible-value") ||
        name.startsWith("object:property-change:accessible-table"))
        return std::nullopt;
    return Change::Unknown; // a document event, a new role or parent: read it whole
}

void AtspiTreeReader::noteEvent(const AtspiEvent* event)
{
    const auto* source = reinterpret_cast<const AtspiObject*>(event->source);
    if (busName_.isEmpty() || !source || !source->app || !source->app->bus_name || busName_ != source->app->bus_name)
        return;
    const std::optional<Change::Kind> kind = kindOf(event->type);
    if (!kind)
        return;
    if (changes_.size() >= maxChanges) {
        changesLost_ = true;
        return;
    }
    Change change{*kind, source->path ? QString::fromUtf8(source->path) : QString(), {}};
    const bool added = QByteArray(event->type).startsWith("object:children-changed:add");
    if (added && G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
        if (auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
            change.added = elementOf(child);
    }
    changes_.push_back(std::move(change));
}

void AtspiTreeReader::dropChanges(size_t count)
{
    changes_.erase(changes_.begin(), changes_.begin() + qsizetype(std::min(count, changes_.size())));
}

std::optional<QList<AXWalkNode>> AtspiTreeReader::read(AtspiAccessible* root, const QString& skippedPath,
                                                      int maxNodes, int maxDepth)
{
    stalled_ = false;
    const auto* rootObject = reinterpret_cast<AtspiObject*>(root);
    if (!rootObject->app || !rootObject->app->bus || !rootObject->app->bus_name) {
        clear();
        return std::nullopt;
    }
    const bool sameTree = last_ && !partial_ && !changesLost_ && busName_ == rootObject->app->bus_name &&
                          last_->rootPath == pathOf(root) && last_->maxNodes == maxNodes && last_->maxDepth == maxDepth;
    if (!sameTree)
        return readWhole(root, skippedPath, maxNodes, maxDepth);
    if (last_->skippedPath != skippedPath) {
        // Another box in the same page: the kept tree serves, its order is walked again.
        last_->skippedPath = skippedPath;
        if (std::optional<QList<AXWalkNode>> order = walkOrder(*last_))
            last_->order = *order;
        else
            return readWhole(root, skippedPath, maxNodes, maxDepth);
    }

    const size_t seen = changes_.size();
    bool changed = false;
    switch (update(seen, changed)) {
    case Outcome::Done:
        dropChanges(seen);
        walking_ = true;
        ++(changed ? counts_.updated : counts_.kept);
        return last_->order;
    case Outcome::Unanswered:
        clear(); // a read now would only wait for the time-out once more
        return std::nullopt;
    case Outcome::ReadWhole:
        break;
    }
    return readWhole(root, skippedPath, maxNodes, maxDepth);
}

// The kept tree brought up to date with the first `seen` changes noted; `changed` when there was
// anything to bring.
AtspiTreeReader::Outcome AtspiTreeReader::update(size_t seen, bool& changed)
{
    bool moved = false;
    if (const Outcome outcome = recheckExtents(moved); outcome != Outcome::Done)
        return outcome;
    changed = seen > 0 || moved;
    if (!changed)
        return Outcome::Done;
    walking_ = true; // the fetches below answer for the walk
    bool restructured = false;
    const std::vector<Change> changes(changes_.begin(), changes_.begin() + qsizetype(seen));
    if (const Outcome outcome = applyChanges(changes, restructured); outcome != Outcome::Done)
        return outcome;
    if (moved)
        forgetPlaces();
    if (restructured) {
        if (const Outcome outcome = staticsMatch(last_->rootPath, last_->maxNodes * 4); outcome != Outcome::Done)
            return outcome;
    }
    const std::optional<QList<AXWalkNode>> order = walkOrder(*last_);
    if (!order)
        return Outcome::ReadWhole;
    last_->order = *order;
    return Outcome::Done;
}

void AtspiTreeReader::forgetPlaces()
{
    for (Node& node : nodes_)
        node.placed = false;
}

// The root and the texts placed last (the newest lines) where they were, so a scroll or a moved
// window is seen. Events the application sent before answering these extents are queued ahead of
// the answers on the bus: a message still waiting to be dispatched may be a change not yet noted.
AtspiTreeReader::Outcome AtspiTreeReader::recheckExtents(bool& moved)
{
    std::vector<const Node*> placed;
    for (qsizetype i = 0; i < last_->order.size() && placed.size() < recheckedTexts; ++i) {
        const auto node = nodes_.constFind(last_->order[i].element.path);
        if (node != nodes_.constEnd() && node->isStatic && node->placed)
            placed.push_back(&*node);
    }
    Pipeline pipeline(connection_, busName_, timeoutMs_);
    callExtents(pipeline, last_->rootPath.toUtf8());
    for (const Node* node : placed)
        callExtents(pipeline, node->element.path.toUtf8());
    bool same = true;
    std::optional<QRectF> rootExtents;
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        if (index == 0) {
            rootExtents = rectangle(reply);
            same = rootExtents == last_->rootExtents;
            return;
        }
        same = same && reply && rectangle(reply) == placed[index - 1]->extents;
    });
    if (pipeline.unanswered()) {
        stalled_ = true;
        return Outcome::Unanswered;
    }
    if (!eventsDispatched(connection_))
        return Outcome::ReadWhole;
    moved = !same;
    last_->rootExtents = rootExtents;
    return Outcome::Done;
}

// Brings the kept tree up to date with the events since the last read; `restructured`: some
// elements have other children now.
AtspiTreeReader::Outcome AtspiTreeReader::applyChanges(const std::vector<Change>& changes, bool& restructured)
{
    QStringList parents;
    QHash<QString, AXElement> named; // children the events named, by path
    QStringList renamed;
    for (const Change& change : changes) {
        const auto node = nodes_.constFind(change.path);
        switch (change.kind) {
        case Change::Unknown:
            return Outcome::ReadWhole;
        case Change::Moved:
            forgetPlaces();
            break;
        case Change::Children:
            if (node == nodes_.constEnd())
                break; // outside the tree, or inside a new part that is read whole
            if (node->isStatic)
                return Outcome::ReadWhole;
            if (!parents.contains(change.path))
                parents.append(change.path);
            if (change.added.handle)
                named.insert(change.added.path, change.added);
            break;
        case Change::Text:
            if (node != nodes_.constEnd())
                staticsUnder(change.path, renamed, 0);
            break;
        case Change::Name:
            if (node != nodes_.constEnd() && node->isStatic)
                renamed.append(change.path);
            break;
        }
    }
    if (parents.size() > maxChangedParents)
        return Outcome::ReadWhole;
    restructured = !parents.isEmpty();
    if (const Outcome outcome = replaceChildren(parents, named); outcome != Outcome::Done)
        return outcome;
    for (const QString& path : std::as_const(renamed)) {
        if (const auto node = nodes_.find(path); node != nodes_.end())
            node->named = false;
    }
    return Outcome::Done;
}

// These elements' children as they are now: what left is forgotten, what came is read with all
// under it (`named`: new children the events handed over).
AtspiTreeReader::Outcome AtspiTreeReader::replaceChildren(const QStringList& parents,
                                                          const QHash<QString, AXElement>& named)
{
    QHash<QString, QStringList> lists;
    if (const Outcome outcome = readChildren(parents, lists); outcome != Outcome::Done)
        return outcome;
    QSet<QString> listed;
    for (const QStringList& list : std::as_const(lists))
        listed.unite(QSet<QString>(list.cbegin(), list.cend()));
    QList<AXElement> fresh;
    for (const QString& parent : std::as_const(parents)) {
        if (!nodes_.contains(parent))
            continue; // gone with a part another change replaced
        const QStringList& list = lists[parent];
        for (const QString& child : nodes_[parent].children) {
            if (!listed.contains(child))
                forgetSubtree(child, listed);
        }
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (nodes_.contains(list[i]))
                continue;
            if (const auto known = named.constFind(list[i]); known != named.constEnd()) {
                fresh.append(*known);
                continue;
            }
            // Not named by an event: libatspi hands out the element itself.
            GError* error = nullptr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(rawOf(nodes_[parent].element), gint(i), &error);
            const bool found = child && !error && pathOf(child) == list[i];
            if (error)
                g_error_free(error);
            if (!found) {
                if (child)
                    g_object_unref(child);
                return Outcome::ReadWhole;
            }
            fresh.append(elementOf(child));
            g_object_unref(child);
        }
        nodes_[parent].children = list;
    }
    if (fresh.size() > maxChangedParents)
        return Outcome::ReadWhole;
    return addElements(fresh, last_->maxNodes * 4);
}

AtspiTreeReader::Outcome AtspiTreeReader::readChildren(const QStringList& parents, QHash<QString, QStringList>& lists)
{
    if (parents.isEmpty())
        return Outcome::Done;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const QString& path : parents)
        pipeline.call(path.toUtf8(), "org.a11y.atspi.Accessible", "GetChildren");
    bool failed = false;
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        if (std::optional<QStringList> paths = childPaths(reply))
            lists.insert(parents[qsizetype(index)], *paths);
        else
            failed = true;
    });
    callsDone(pipeline.unanswered());
    if (stalled_)
        return Outcome::Unanswered;
    return failed ? Outcome::ReadWhole : Outcome::Done;
}

// New elements and what lies under them.
AtspiTreeReader::Outcome AtspiTreeReader::addElements(const QList<AXElement>& fresh, int limit)
{
    if (fresh.isEmpty())
        return Outcome::Done;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const AXElement& element : fresh)
        pipeline.call(element.path.toUtf8(), "org.a11y.atspi.Accessible", "GetRole");
    std::vector<std::optional<bool>> statics(size_t(fresh.size()));
    pipeline.collect([&](size_t index, DBusMessage* reply) { statics[index] = staticRole(reply); });
    callsDone(pipeline.unanswered());
    if (stalled_)
        return Outcome::Unanswered;
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (!statics[size_t(i)])
            return Outcome::ReadWhole;
        Node node;
        node.element = fresh[i];
        node.isStatic = *statics[size_t(i)];
        nodes_.insert(fresh[i].path, node);
        bool truncated = false;
        if (!node.isStatic && (!readSubtree(fresh[i], limit, truncated) || truncated))
            return stalled_ ? Outcome::Unanswered : Outcome::ReadWhole;
    }
    return Outcome::Done;
}

void AtspiTreeReader::forgetSubtree(const QString& path, const QSet<QString>& kept)
{
    const auto node = nodes_.constFind(path);
    if (node == nodes_.constEnd())
        return;
    const QStringList children = node->children;
    nodes_.erase(node);
    for (const QString& child : children) {
        if (!kept.contains(child))
            forgetSubtree(child, kept);
    }
}

// The depth bound keeps a tree an application answered with a cycle from running away; the
// check against the Collection then fails.
void AtspiTreeReader::staticsUnder(const QString& path, QStringList& found, int depth) const
{
    const auto node = nodes_.constFind(path);
    if (node == nodes_.constEnd() || depth > maxTreeDepth)
        return;
    if (node->isStatic)
        found.append(path);
    for (const QString& child : node->children)
        staticsUnder(child, found, depth + 1);
}

// The kept tree's static texts, in tree order, are those the application reports now.
AtspiTreeReader::Outcome AtspiTreeReader::staticsMatch(const QString& rootPath, int limit)
{
    std::optional<QStringList> reported;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    callMatches(pipeline, rootPath.toUtf8(), {ATSPI_ROLE_STATIC, ATSPI_ROLE_LABEL}, limit);
    pipeline.collect([&](size_t, DBusMessage* reply) { reported = childPaths(reply); });
    callsDone(pipeline.unanswered());
    if (stalled_)
        return Outcome::Unanswered;
    QStringList kept;
    for (const QString& child : nodes_[rootPath].children)
        staticsUnder(child, kept, 1);
    return reported && *reported == kept ? Outcome::Done : Outcome::ReadWhole;
}

// Adds the elements under `top` (already in the tree) with their children: one Collection query
// for all of them in tree order, one for the static texts, then the children of the others. The
// tree the children give must reproduce the Collection's order. `truncated`: the Collection
// answered `limit` elements, so the tree may go on beyond what was added.
bool AtspiTreeReader::readSubtree(const AXElement& top, int limit, bool& truncated)
{
    AtspiCollection* collection = atspi_accessible_get_collection_iface(rawOf(top));
    if (!collection)
        return false;
    // The static texts are needed only by path: asked for directly, they cost no libatspi objects,
    // and the question is on its way while libatspi takes the first answer apart.
    std::optional<QStringList> staticPaths;
    Pipeline statics(callConnection(), busName_, timeoutMs_);
    callMatches(statics, top.path.toUtf8(), {ATSPI_ROLE_STATIC, ATSPI_ROLE_LABEL}, limit);
    GArray* all = stalled_ ? nullptr : matches(collection, nullptr, limit);
    statics.collect([&](size_t, DBusMessage* reply) { staticPaths = childPaths(reply); });
    callsDone(statics.unanswered());
    g_object_unref(collection);
    if (!all || !staticPaths) {
        freeMatches(all);
        return false;
    }
    truncated = int(all->len) >= limit;
    QStringList preorder;
    QHash<QString, AtspiAccessible*> byPath;
    for (guint i = 0; i < all->len; ++i) {
        AtspiAccessible* element = g_array_index(all, AtspiAccessible*, i);
        preorder.append(pathOf(element));
        byPath.insert(preorder.last(), element);
    }
    const QSet<QString> isStatic(staticPaths->cbegin(), staticPaths->cend());

    // Children of every element that is not a static text; static texts are taken as leaves,
    // which the comparison with the Collection's order below proves or disproves.
    QStringList parents{top.path};
    for (const QString& path : std::as_const(preorder)) {
        if (!isStatic.contains(path))
            parents.append(path);
    }
    QHash<QString, QStringList> children;
    const bool listed = readChildren(parents, children) == Outcome::Done;

    // Walk the children in order against the Collection's; past the end of a truncated answer
    // nothing is known.
    qsizetype checked = 0;
    bool same = listed;
    bool beyond = false;
    std::function<void(const QString&)> visit = [&](const QString& path) {
        for (const QString& child : children.value(path)) {
            if (!same)
                return;
            if (checked >= preorder.size()) {
                beyond = true;
                return;
            }
            if (preorder[checked++] != child) {
                same = false;
                return;
            }
            Node node;
            node.element = elementOf(byPath.value(child));
            node.isStatic = isStatic.contains(child);
            if (!node.isStatic)
                node.children = children.value(child);
            nodes_.insert(child, node);
            visit(child);
        }
    };
    if (same) {
        nodes_[top.path].children = children.value(top.path);
        visit(top.path);
    }
    freeMatches(all);
    return same && (truncated || (checked == preorder.size() && !beyond));
}

std::optional<QList<AXWalkNode>> AtspiTreeReader::readWhole(AtspiAccessible* root, const QString& skippedPath,
                                                           int maxNodes, int maxDepth)
{
    const auto* rootObject = reinterpret_cast<AtspiObject*>(root);
    const QByteArray busName(rootObject->app->bus_name);
    if (busName != busName_) {
        clear();
        connection_ = rootObject->app->bus;
        busName_ = busName;
    }
    const size_t seen = changes_.size();
    changesLost_ = false;
    nodes_.clear();
    last_.reset();
    walking_ = true;

    const QString rootPath = pathOf(root);
    Node top;
    top.element = elementOf(root);
    nodes_.insert(rootPath, top);
    // Elements deeper than the walk goes are in the Collection's answer too; take enough of it
    // that a page the walk can cover is inside. The walk starts at the tree's end: a larger
    // tree, answered only in part, is walked element by element.
    bool truncated = false;
    bool whole = readSubtree(top.element, maxNodes * 4, truncated);
    std::optional<QRectF> rootExtents;
    if (whole) {
        Pipeline pipeline(callConnection(), busName_, timeoutMs_);
        callExtents(pipeline, rootPath.toUtf8()); // for telling later whether the page moved
        pipeline.collect([&](size_t, DBusMessage* reply) { rootExtents = rectangle(reply); });
        callsDone(pipeline.unanswered());
    }
    Read read{rootPath, skippedPath, maxNodes, maxDepth, rootExtents, {}};
    const std::optional<QList<AXWalkNode>> order = whole && !stalled_ ? walkOrder(read) : std::nullopt;
    if (!order) {
        clear();
        return std::nullopt;
    }
    partial_ = truncated;
    ++counts_.whole;
    read.order = *order;
    last_ = read;
    dropChanges(seen);
    return order;
}

// The walk's order: from the end, each element before its children, nothing deeper than
// maxDepth, nothing under the skipped element, at most maxNodes elements. nullopt when it would
// need an element the kept tree does not have.
std::optional<QList<AXWalkNode>> AtspiTreeReader::walkOrder(const Read& read) const
{
    QList<AXWalkNode> order;
    bool known = true;
    std::function<void(const QString&, int)> visit = [&](const QString& path, int depth) {
        if (!known || order.size() >= read.maxNodes || depth > read.maxDepth)
            return;
        const auto node = nodes_.constFind(path);
        if (node == nodes_.constEnd()) {
            known = false;
            return;
        }
        order.append({node->element, depth, depth > 0 && node->isStatic});
        if (path == read.skippedPath)
            return;
        for (auto child = node->children.crbegin(); child != node->children.crend(); ++child)
            visit(*child, depth + 1);
    };
    visit(read.rootPath, 0);
    if (!known)
        return std::nullopt;
    return order;
}

void AtspiTreeReader::endWalk()
{
    walking_ = false;
    dropPeer(); // nobody reads it between walks
    peerTried_ = false;
}

AtspiTreeReader::Node* AtspiTreeReader::staticNode(const AXElement& element)
{
    const auto found = nodes_.find(element.path);
    if (found == nodes_.end() || !found->isStatic || !(found->element == element))
        return nullptr;
    return &*found;
}

void AtspiTreeReader::prefetch(const QList<AXElement>& elements, const QStringList& attributes)
{
    stalled_ = false;
    if (!walking_)
        return;
    std::vector<Node*> texts;
    for (const AXElement& element : elements) {
        if (Node* node = staticNode(element))
            texts.push_back(node);
    }
    if (attributes.contains(QStringLiteral("AXValue")))
        fetchNames(texts);
    if (attributes.contains(QStringLiteral("AXPosition")) || attributes.contains(QStringLiteral("AXSize")))
        fetchExtents(texts);
}

void AtspiTreeReader::fetchNames(const std::vector<Node*>& texts)
{
    std::vector<Node*> asked;
    for (Node* text : texts) {
        if (!text->named)
            asked.push_back(text);
    }
    if (asked.empty())
        return;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const Node* text : asked)
        callName(pipeline, text->element.path.toUtf8());
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        asked[index]->named = true;
        asked[index]->name = stringInVariant(reply);
    });
    callsDone(pipeline.unanswered());
}

void AtspiTreeReader::fetchExtents(const std::vector<Node*>& texts)
{
    std::vector<Node*> asked;
    for (Node* text : texts) {
        if (!text->placed)
            asked.push_back(text);
    }
    if (asked.empty())
        return;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const Node* text : asked)
        callExtents(pipeline, text->element.path.toUtf8());
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        asked[index]->placed = true;
        asked[index]->extents = rectangle(reply);
    });
    callsDone(pipeline.unanswered());
}

std::optional<std::optional<QString>> AtspiTreeReader::value(const AXElement& element)
{
    const Node* node = walking_ ? staticNode(element) : nullptr;
    if (!node || !node->named)
        return std::nullopt;
    return node->name;
}

std::optional<std::optional<QRectF>> AtspiTreeReader::frame(const AXElement& element)
{
    const Node* node = walking_ ? staticNode(element) : nullptr;
    if (!node || !node->placed)
        return std::nullopt;
    return node->extents;
}
