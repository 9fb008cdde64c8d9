#include "platform/atspi/AtspiTreeReader.h"

#include "platform/atspi/AtspiCalls.h"
#include "platform/atspi/AtspiElement.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <QSet>

#include <functional>

namespace {

using namespace AtspiCalls;
using AtspiElement::pathOf;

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
    ++generation_;
    dropPeer();
    peerTried_ = false;
    nodes_.clear();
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
    if (name.startsWith("object:state-changed") ||
        name.startsWith("object:property-change:accessible-description") ||
        name.startsWith("object:property-change:accessible-value") ||
        name.startsWith("object:property-change:accessible-table"))
        return std::nullopt;
    return Change::Unknown; // a document event, a new role or parent: read it whole
}

void AtspiTreeReader::noteEvent(const AtspiEvent* event)
{
    const auto* source = reinterpret_cast<const AtspiObject*>(event->source);
    if (busName_.isEmpty() || !source || !source->app || !source->app->bus_name ||
        busName_ != source->app->bus_name)
        return;
    const std::optional<Change::Kind> kind = kindOf(event->type);
    if (!kind)
        return;
    if (changes_.size() >= maxChanges) {
        changesLost_ = true;
        return;
    }
    changes_.push_back({*kind, source->path ? QString::fromUtf8(source->path) : QString()});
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
    const bool sameTree = last_ && !changesLost_ && nodes_.size() <= maxKeptNodes &&
                          busName_ == rootObject->app->bus_name && last_->rootPath == pathOf(root) &&
                          last_->maxNodes == maxNodes && last_->maxDepth == maxDepth;
    if (!sameTree)
        return readWhole(root, skippedPath, maxNodes, maxDepth);
    if (last_->skippedPath != skippedPath) {
        // Another box in the same page: the children of the one skipped so far were never kept
        // up to date.
        if (const auto skipped = nodes_.find(last_->skippedPath); skipped != nodes_.end())
            skipped->known = false;
        last_->skippedPath = skippedPath;
        ++generation_;
    }

    const size_t seen = changes_.size();
    bool changed = false;
    switch (update(seen, changed)) {
    case Outcome::Done:
        break;
    case Outcome::Unanswered:
        clear(); // a read now would only wait for the time-out once more
        return std::nullopt;
    case Outcome::ReadWhole:
        return readWhole(root, skippedPath, maxNodes, maxDepth);
    }
    dropChanges(seen);
    walking_ = true;
    beginOrder();
    std::optional<QList<AXWalkNode>> part = nextPart();
    if (!part) {
        if (stalled_) {
            clear();
            return std::nullopt;
        }
        return readWhole(root, skippedPath, maxNodes, maxDepth);
    }
    ++(changed ? counts_.updated : counts_.kept);
    return part;
}

std::optional<QList<AXWalkNode>> AtspiTreeReader::more()
{
    stalled_ = false;
    if (!walking_ || !last_)
        return std::nullopt;
    std::optional<QList<AXWalkNode>> part = nextPart();
    if (!part)
        clear(); // the walk goes on read by read, the next one from nothing
    return part;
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
    ++generation_;
    walking_ = true; // the fetches below answer for the walk
    const std::vector<Change> changes(changes_.begin(), changes_.begin() + qsizetype(seen));
    if (const Outcome outcome = applyChanges(changes); outcome != Outcome::Done)
        return outcome;
    if (moved)
        forgetPlaces();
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

// Brings the kept tree up to date with the events since the last read.
AtspiTreeReader::Outcome AtspiTreeReader::applyChanges(const std::vector<Change>& changes)
{
    QStringList parents;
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
            // Elements not read yet are read as they are when the walk reaches them; the skipped
            // box's children are never walked.
            if (node != nodes_.constEnd() && node->known && change.path != last_->skippedPath &&
                !parents.contains(change.path))
                parents.append(change.path);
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
    if (const Outcome outcome = replaceChildren(parents); outcome != Outcome::Done)
        return outcome;
    for (const QString& path : std::as_const(renamed)) {
        if (const auto node = nodes_.find(path); node != nodes_.end())
            node->named = false;
    }
    return Outcome::Done;
}

// These elements' children as they are now: what left a short list is forgotten, a long list is
// read again child by child; what came is read when the walk reaches it.
AtspiTreeReader::Outcome AtspiTreeReader::replaceChildren(const QStringList& parents)
{
    std::vector<std::optional<int>> counts;
    if (const Outcome outcome = readCounts(parents, counts); outcome != Outcome::Done)
        return outcome;
    QStringList shortLists;
    for (qsizetype i = 0; i < parents.size(); ++i) {
        if (!counts[size_t(i)])
            return Outcome::ReadWhole;
        if (*counts[size_t(i)] <= shortList)
            shortLists.append(parents[i]);
        else if (const auto node = nodes_.find(parents[i]); node != nodes_.end())
            node->children = QStringList(*counts[size_t(i)]);
    }
    QHash<QString, QStringList> lists;
    if (const Outcome outcome = readChildren(shortLists, lists); outcome != Outcome::Done)
        return outcome;
    QSet<QString> listed;
    for (const QStringList& list : std::as_const(lists))
        listed.unite(QSet<QString>(list.cbegin(), list.cend()));
    for (const QString& parent : std::as_const(shortLists)) {
        if (!nodes_.contains(parent))
            continue; // gone with a part another change replaced
        for (const QString& child : nodes_[parent].children) {
            if (!listed.contains(child))
                forgetSubtree(child, listed);
        }
        nodes_[parent].children = lists[parent];
    }
    return Outcome::Done;
}

AtspiTreeReader::Outcome AtspiTreeReader::readCounts(const QStringList& paths,
                                                     std::vector<std::optional<int>>& counts)
{
    counts.assign(size_t(paths.size()), std::nullopt);
    if (paths.isEmpty())
        return Outcome::Done;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const QString& path : paths)
        callChildCount(pipeline, path.toUtf8());
    pipeline.collect([&](size_t index, DBusMessage* reply) { counts[index] = intInVariant(reply); });
    callsDone(pipeline.unanswered());
    return stalled_ ? Outcome::Unanswered : Outcome::Done;
}

AtspiTreeReader::Outcome AtspiTreeReader::readChildren(const QStringList& parents,
                                                       QHash<QString, QStringList>& lists)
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

// The depth bound keeps a tree an application answered with a cycle from running away.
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
    ++generation_;
    nodes_.clear();
    last_.reset();
    walking_ = true;

    const QString rootPath = pathOf(root);
    Node top;
    top.element = *AtspiElement::wrapCopy(root);
    nodes_.insert(rootPath, top);
    std::optional<QRectF> rootExtents;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    callExtents(pipeline, rootPath.toUtf8()); // for telling later whether the page moved
    pipeline.collect([&](size_t, DBusMessage* reply) { rootExtents = rectangle(reply); });
    callsDone(pipeline.unanswered());
    last_ = Read{rootPath, skippedPath, maxNodes, maxDepth, rootExtents, {}, {}, false, firstBatch};
    std::optional<QList<AXWalkNode>> part = stalled_ ? std::nullopt : nextPart();
    if (!part) {
        clear();
        return std::nullopt;
    }
    ++counts_.whole;
    dropChanges(seen);
    return part;
}

void AtspiTreeReader::beginOrder()
{
    last_->order.clear();
    last_->steps.clear();
    last_->begun = false;
    last_->batch = firstBatch;
}

// The walk's order goes on from where it stands: from the end, each element before its children,
// nothing deeper than maxDepth, nothing under the skipped element, at most maxNodes elements.
// Elements not read yet are read in steps, as the walk reaches them.
std::optional<QList<AXWalkNode>> AtspiTreeReader::nextPart()
{
    Read& read = *last_;
    QList<AXWalkNode> part;
    if (!read.begun) {
        if (!nodes_[read.rootPath].known && readElements({read.rootPath}) != Outcome::Done)
            return std::nullopt;
        read.begun = true;
        visit(read.rootPath, 0, part);
    }
    while (!read.steps.empty() && read.order.size() + part.size() < read.maxNodes) {
        Step& step = read.steps.back();
        if (step.next < 0) {
            read.steps.pop_back();
            continue;
        }
        const QString child = nodes_[step.path].children[step.next];
        const int depth = step.depth + 1;
        if (const auto node = nodes_.constFind(child); node == nodes_.constEnd() || !node->known) {
            if (part.size() >= partSize)
                break;
            // What this part can still hold, so a walk that stops early reads little beyond.
            const qsizetype room =
                std::min(partSize - part.size(), read.maxNodes - read.order.size() - part.size());
            if (readStep(unreadAhead(room)) != Outcome::Done)
                return std::nullopt;
            continue;
        }
        --step.next;
        visit(child, depth, part);
    }
    read.order.append(part);
    return part;
}

void AtspiTreeReader::visit(const QString& path, int depth, QList<AXWalkNode>& part)
{
    Read& read = *last_;
    const Node& node = nodes_[path];
    part.append({node.element, depth, depth > 0 && node.isStatic});
    if (path != read.skippedPath && depth < read.maxDepth && !node.children.isEmpty() &&
        read.steps.size() < size_t(maxTreeDepth))
        read.steps.push_back({path, depth, node.children.size() - 1});
}

// The next elements, in the walk's order, that were not read yet: the one the walk stands at and
// those after it within `room` elements of the walk (up to the batch) that are known to come,
// that is, whose parents are read; a child of a long list may not be known itself yet.
AtspiTreeReader::Ahead AtspiTreeReader::unreadAhead(qsizetype room) const
{
    const Read& read = *last_;
    Ahead found;
    std::vector<Step> steps = read.steps;
    while (!steps.empty() && room > 0 && qsizetype(found.slots.size()) + found.elements.size() < read.batch) {
        Step& step = steps.back();
        if (step.next < 0) {
            steps.pop_back();
            continue;
        }
        const qsizetype index = step.next--;
        const QString parent = step.path;
        const QString child = nodes_.constFind(parent)->children[index];
        const int depth = step.depth + 1;
        --room;
        if (child.isEmpty()) {
            found.slots.push_back({parent, index});
            continue;
        }
        const auto node = nodes_.constFind(child);
        if (node == nodes_.constEnd() || !node->known) {
            found.elements.append(child);
            continue;
        }
        if (child != read.skippedPath && depth < read.maxDepth && !node->children.isEmpty() &&
            steps.size() < size_t(maxTreeDepth))
            steps.push_back({child, depth, node->children.size() - 1});
    }
    return found;
}

// The children of long lists not read yet, then the elements not read yet, these among them.
AtspiTreeReader::Outcome AtspiTreeReader::readStep(const Ahead& ahead)
{
    QStringList elements = ahead.elements;
    if (!ahead.slots.empty()) {
        Pipeline pipeline(callConnection(), busName_, timeoutMs_);
        for (const auto& [parent, index] : ahead.slots)
            callChildAt(pipeline, parent.toUtf8(), int(index));
        std::vector<std::optional<QString>> paths(ahead.slots.size());
        pipeline.collect([&](size_t index, DBusMessage* reply) { paths[index] = objectPath(reply); });
        callsDone(pipeline.unanswered());
        if (stalled_)
            return Outcome::Unanswered;
        for (size_t i = 0; i < paths.size(); ++i) {
            const auto& [parent, index] = ahead.slots[i];
            QStringList& children = nodes_[parent].children;
            if (!paths[i] || paths[i]->isEmpty() || index >= children.size())
                return Outcome::ReadWhole; // the list changed since it was counted
            children[index] = *paths[i];
            const auto node = nodes_.constFind(*paths[i]);
            if ((node == nodes_.constEnd() || !node->known) && !elements.contains(*paths[i]))
                elements.append(*paths[i]);
        }
    }
    if (elements.isEmpty())
        return ahead.slots.empty() ? Outcome::ReadWhole : Outcome::Done;
    return readElements(elements);
}

// Roles and children counts of these elements, all asked at once, then the short children lists.
AtspiTreeReader::Outcome AtspiTreeReader::readElements(const QStringList& paths)
{
    if (paths.isEmpty())
        return Outcome::ReadWhole;
    Pipeline pipeline(callConnection(), busName_, timeoutMs_);
    for (const QString& path : paths) {
        const QByteArray object = path.toUtf8();
        pipeline.call(object, "org.a11y.atspi.Accessible", "GetRole");
        callChildCount(pipeline, object);
    }
    std::vector<std::optional<bool>> statics(size_t(paths.size()));
    std::vector<std::optional<int>> counts(size_t(paths.size()));
    pipeline.collect([&](size_t index, DBusMessage* reply) {
        if (index % 2 == 0)
            statics[index / 2] = staticRole(reply);
        else
            counts[index / 2] = intInVariant(reply);
    });
    callsDone(pipeline.unanswered());
    if (stalled_)
        return Outcome::Unanswered;
    QStringList shortLists;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!statics[size_t(i)] || !counts[size_t(i)] || *counts[size_t(i)] < 0)
            return Outcome::ReadWhole; // gone since its parent was read
        if (*counts[size_t(i)] > 0 && *counts[size_t(i)] <= shortList)
            shortLists.append(paths[i]);
    }
    QHash<QString, QStringList> lists;
    if (const Outcome outcome = readChildren(shortLists, lists); outcome != Outcome::Done)
        return outcome;
    const QString bus = QString::fromUtf8(busName_);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        Node& node = nodes_[paths[i]];
        if (node.element.path.isEmpty())
            node.element = AXElement{bus, paths[i], {}}; // answered from the walk's reads only
        node.known = true;
        node.isStatic = *statics[size_t(i)];
        const int count = *counts[size_t(i)];
        node.children = count > shortList ? QStringList(count) : lists.value(paths[i]);
    }
    if (paths.size() >= last_->batch)
        last_->batch = std::min(largestBatch, last_->batch * 2);
    return Outcome::Done;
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

void AtspiTreeReader::prefetch(const QList<AXElement>& elements, AXAttributes attributes)
{
    stalled_ = false;
    if (!walking_)
        return;
    std::vector<Node*> texts;
    for (const AXElement& element : elements) {
        if (Node* node = staticNode(element))
            texts.push_back(node);
    }
    if (attributes.contains(AXAttribute::Value))
        fetchNames(texts);
    if (attributes.contains(AXAttribute::Position) || attributes.contains(AXAttribute::Size))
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
