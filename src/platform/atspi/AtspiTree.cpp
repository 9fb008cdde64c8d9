#include "platform/atspi/AtspiTree.h"

#include "platform/atspi/AtspiTextRuns.h"

using ElementQuestion = AtspiTreeSource::ElementQuestion;
using TextQuestion = AtspiTreeSource::TextQuestion;

void AtspiTree::clear()
{
    forget();
    stalled_ = false;
}

void AtspiTree::forget()
{
    ++generation_;
    nodes_.clear();
    last_.reset();
    changes_.clear();
    changesLost_ = false;
    busName_.clear();
    walking_ = false;
}

// What an event means for a kept tree; nullopt for what a walk does not read (states,
// descriptions, values).
std::optional<AtspiTree::Change::Kind> AtspiTree::kindOf(const char* type)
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
    // Gecko tells an object's parent when it first hands the object out; a move in the tree comes
    // as children changed of the parents.
    if (name.startsWith("object:state-changed") || name == "object:property-change:accessible-parent" ||
        name.startsWith("object:property-change:accessible-description") ||
        name.startsWith("object:property-change:accessible-value") ||
        name.startsWith("object:property-change:accessible-table"))
        return std::nullopt;
    return Change::Unknown; // a document event, a new role or parent: read it whole
}

void AtspiTree::noteEvent(const char* busName, const char* type, const char* path)
{
    if (busName_.isEmpty() || !busName || busName_ != busName)
        return;
    const std::optional<Change::Kind> kind = kindOf(type);
    if (!kind)
        return;
    if (changes_.size() >= maxChanges) {
        changesLost_ = true;
        return;
    }
    changes_.push_back({*kind, path ? QString::fromUtf8(path) : QString()});
}

void AtspiTree::dropChanges(size_t count)
{
    changes_.erase(changes_.begin(), changes_.begin() + qsizetype(std::min(count, changes_.size())));
}

AtspiTreeSource::ElementAnswers AtspiTree::ask(ElementQuestion question, const QStringList& paths,
                                               const std::vector<qsizetype>& indices)
{
    AtspiTreeSource::ElementAnswers answers = source_.readElements(question, paths, indices);
    stalled_ = stalled_ || answers.unanswered;
    return answers;
}

AtspiTreeSource::TextAnswers AtspiTree::ask(TextQuestion question, const QStringList& paths)
{
    AtspiTreeSource::TextAnswers answers = source_.readTexts(question, paths);
    stalled_ = stalled_ || answers.unanswered;
    return answers;
}

std::optional<QList<AXWalkNode>> AtspiTree::read(QByteArrayView busName, const AXElement& root,
                                                 const QString& skippedPath, int maxNodes, int maxDepth,
                                                 bool textRuns)
{
    stalled_ = false;
    const bool sameTree = last_ && !changesLost_ && nodes_.size() <= maxKeptNodes && busName_ == busName &&
                          last_->rootPath == root.path && last_->maxNodes == maxNodes &&
                          last_->maxDepth == maxDepth && last_->textRuns == textRuns;
    if (!sameTree)
        return readWhole(busName, root, skippedPath, maxNodes, maxDepth, textRuns);
    if (last_->skippedPath != skippedPath) {
        // Another box in the same page: the children of the one skipped so far were never kept
        // up to date.
        if (const auto skipped = nodes_.find(last_->skippedPath); skipped != nodes_.end())
            skipped->known = false;
        last_->skippedPath = skippedPath;
        ++generation_;
    }

    remeasure();
    const size_t seen = changes_.size();
    const Update updated = update(seen);
    switch (updated.outcome) {
    case Outcome::Done:
        break;
    case Outcome::Unanswered:
        forget(); // a read now would only wait for the time-out once more
        return std::nullopt;
    case Outcome::ReadWhole:
        return readWhole(busName, root, skippedPath, maxNodes, maxDepth, textRuns);
    }
    dropChanges(seen);
    walking_ = true;
    beginOrder();
    std::optional<QList<AXWalkNode>> part = nextPart();
    if (!part) {
        if (stalled_) {
            forget();
            return std::nullopt;
        }
        return readWhole(busName, root, skippedPath, maxNodes, maxDepth, textRuns);
    }
    ++(updated.changed ? counts_.updated : counts_.kept);
    return part;
}

std::optional<QList<AXWalkNode>> AtspiTree::more()
{
    stalled_ = false;
    if (!walking_ || !last_)
        return std::nullopt;
    std::optional<QList<AXWalkNode>> part = nextPart();
    if (!part)
        forget(); // the walk goes on read by read, the next one from nothing
    return part;
}

// The kept tree brought up to date with the first `seen` changes noted.
AtspiTree::Update AtspiTree::update(size_t seen)
{
    const Recheck recheck = recheckExtents();
    if (recheck.outcome != Outcome::Done)
        return {recheck.outcome, false};
    if (seen == 0 && !recheck.moved)
        return {Outcome::Done, false};
    ++generation_;
    walking_ = true; // the fetches below answer for the walk
    const std::vector<Change> changes(changes_.begin(), changes_.begin() + qsizetype(seen));
    if (const Outcome outcome = applyChanges(changes); outcome != Outcome::Done)
        return {outcome, true};
    if (recheck.moved)
        forgetPlaces();
    return {Outcome::Done, true};
}

// A text not measured yet when it was last asked (AtspiTextRuns) is asked again.
void AtspiTree::remeasure()
{
    for (Node& node : nodes_) {
        if (node.placed && node.extents && Accessibility::isUnmeasured(*node.extents)) {
            node.placed = false;
            ++generation_;
        }
    }
}

void AtspiTree::forgetPlaces()
{
    for (Node& node : nodes_)
        node.placed = false;
}

// The root and the texts placed last (the newest lines) where they were, so a scroll or a moved
// window is seen.
AtspiTree::Recheck AtspiTree::recheckExtents()
{
    std::vector<const Node*> placed;
    QStringList paths{last_->rootPath};
    for (qsizetype i = 0; i < last_->order.size() && placed.size() < recheckedTexts; ++i) {
        const auto node = nodes_.constFind(last_->order[i].element.path);
        if (node != nodes_.constEnd() && node->role == AXWalkRole::staticText && node->placed) {
            placed.push_back(&*node);
            paths.append(node->element.path);
        }
    }
    const AtspiTreeSource::TextAnswers answers = ask(TextQuestion::ExtentsAfterEvents, paths);
    if (answers.unanswered)
        return {Outcome::Unanswered};
    if (answers.eventsPending)
        return {Outcome::ReadWhole}; // a change not noted yet
    const std::optional<QRectF>& rootExtents = answers.answers[0].extents;
    bool same = rootExtents == last_->rootExtents;
    for (size_t i = 0; i < placed.size() && same; ++i)
        same = answers.answers[i + 1].answered && answers.answers[i + 1].extents == placed[i]->extents;
    last_->rootExtents = rootExtents;
    return {Outcome::Done, !same};
}

// Brings the kept tree up to date with the events since the last read.
AtspiTree::Outcome AtspiTree::applyChanges(const std::vector<Change>& changes)
{
    QStringList parents;
    QStringList hosts; // folding elements whose text or children changed: read again with their runs
    QStringList renamed;
    for (const Change& change : changes) {
        const auto node = nodes_.constFind(change.path);
        if ((change.kind == Change::Children || change.kind == Change::Text) && node != nodes_.constEnd() &&
            node->known && node->folds) {
            if (change.path != last_->skippedPath && !hosts.contains(change.path))
                hosts.append(change.path);
            continue;
        }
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
            if (node != nodes_.constEnd()) {
                qsizetype left = nodes_.size();
                staticsUnder(change.path, renamed, 0, left);
            }
            break;
        case Change::Name:
            if (node != nodes_.constEnd() && node->role != AXWalkRole::other)
                renamed.append(change.path);
            break;
        }
    }
    if (parents.size() + hosts.size() > maxChangedParents)
        return Outcome::ReadWhole;
    if (const Outcome outcome = replaceChildren(parents); outcome != Outcome::Done)
        return outcome;
    if (const Outcome outcome = rereadHosts(hosts); outcome != Outcome::Done)
        return outcome;
    for (const QString& path : std::as_const(renamed)) {
        if (const auto node = nodes_.find(path); node != nodes_.end())
            node->named = false;
    }
    return Outcome::Done;
}

// These elements' children as they are now: what left a short list is forgotten, a long list is
// read again child by child; what came is read when the walk reaches it.
AtspiTree::Outcome AtspiTree::replaceChildren(const QStringList& parents)
{
    if (parents.isEmpty())
        return Outcome::Done;
    const AtspiTreeSource::ElementAnswers counted = ask(ElementQuestion::Count, parents);
    if (stalled_)
        return Outcome::Unanswered;
    QStringList shortLists;
    for (qsizetype i = 0; i < parents.size(); ++i) {
        const std::optional<int>& count = counted.answers[size_t(i)].count;
        if (!count)
            return Outcome::ReadWhole;
        if (*count <= shortList)
            shortLists.append(parents[i]);
        else if (const auto node = nodes_.find(parents[i]); node != nodes_.end())
            node->children = QStringList(*count);
    }
    const Lists lists = readChildren(shortLists);
    if (lists.outcome != Outcome::Done)
        return lists.outcome;
    QSet<QString> listed;
    for (const QStringList& list : lists.lists)
        listed.unite(QSet<QString>(list.cbegin(), list.cend()));
    for (qsizetype i = 0; i < shortLists.size(); ++i) {
        const auto parent = nodes_.constFind(shortLists[i]);
        if (parent == nodes_.constEnd())
            continue;                                  // gone with a part another change replaced
        const QStringList children = parent->children; // forgetting moves the nodes
        for (const QString& child : children) {
            if (!listed.contains(child))
                forgetSubtree(child, listed);
        }
        if (const auto node = nodes_.find(shortLists[i]); node != nodes_.end())
            node->children = lists.lists[size_t(i)];
    }
    return Outcome::Done;
}

AtspiTree::Lists AtspiTree::readChildren(const QStringList& parents)
{
    Lists read;
    if (parents.isEmpty())
        return read;
    AtspiTreeSource::ElementAnswers answers = ask(ElementQuestion::Children, parents);
    if (stalled_)
        return {Outcome::Unanswered, {}};
    read.lists.reserve(answers.answers.size());
    for (AtspiTreeSource::ElementAnswer& answer : answers.answers) {
        if (!answer.children)
            return {Outcome::ReadWhole, {}};
        read.lists.push_back(std::move(*answer.children));
    }
    return read;
}

void AtspiTree::forgetSubtree(const QString& path, const QSet<QString>& kept)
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

// A tree has no more elements than are kept, nor is it deeper than maxTreeDepth: the bounds keep
// one an application answered with a cycle from running away.
void AtspiTree::staticsUnder(const QString& path, QStringList& found, int depth, qsizetype& left) const
{
    const auto node = nodes_.constFind(path);
    if (node == nodes_.constEnd() || depth > maxTreeDepth || left <= 0)
        return;
    --left;
    if (node->role == AXWalkRole::staticText && !node->run) // a run is named from its host's text
        found.append(path);
    for (const QString& child : node->children)
        staticsUnder(child, found, depth + 1, left);
}

std::optional<QList<AXWalkNode>> AtspiTree::readWhole(QByteArrayView busName, const AXElement& root,
                                                      const QString& skippedPath, int maxNodes, int maxDepth,
                                                      bool textRuns)
{
    if (busName_ != busName) {
        forget();
        busName_ = busName.toByteArray();
    }
    const size_t seen = changes_.size();
    changesLost_ = false;
    ++generation_;
    nodes_.clear();
    last_.reset();
    walking_ = true;

    Node top;
    top.element = root;
    nodes_.insert(root.path, top);
    // The root's extents, for telling later whether the page moved.
    const AtspiTreeSource::TextAnswers placed = ask(TextQuestion::Extents, {root.path});
    last_ = Read{root.path, skippedPath, maxNodes, maxDepth,  textRuns, placed.answers[0].extents,
                 {},        {},          false,    firstBatch};
    std::optional<QList<AXWalkNode>> part = stalled_ ? std::nullopt : nextPart();
    if (!part) {
        forget();
        return std::nullopt;
    }
    ++counts_.whole;
    dropChanges(seen);
    return part;
}

void AtspiTree::beginOrder()
{
    last_->order.clear();
    last_->steps.clear();
    last_->begun = false;
    last_->batch = firstBatch;
}

// The walk's order goes on from where it stands: from the end, each element before its children,
// nothing deeper than maxDepth, nothing under the skipped element, at most maxNodes elements.
// Elements not read yet are read in steps, as the walk reaches them.
std::optional<QList<AXWalkNode>> AtspiTree::nextPart()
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

void AtspiTree::visit(const QString& path, int depth, QList<AXWalkNode>& part)
{
    Read& read = *last_;
    const Node& node = nodes_[path];
    part.append({node.element, depth, depth > 0 ? node.role : AXWalkRole::other});
    if (path != read.skippedPath && depth < read.maxDepth && !node.children.isEmpty() &&
        read.steps.size() < size_t(maxTreeDepth))
        read.steps.push_back({path, depth, node.children.size() - 1});
}

// The next elements, in the walk's order, that were not read yet: the one the walk stands at and
// those after it within `room` elements of the walk (up to the batch) that are known to come,
// that is, whose parents are read; a child of a long list may not be known itself yet.
AtspiTree::Ahead AtspiTree::unreadAhead(qsizetype room) const
{
    const Read& read = *last_;
    Ahead found;
    std::vector<Step> steps = read.steps;
    while (!steps.empty() && room > 0 && found.listParents.size() + found.elements.size() < read.batch) {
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
            found.listParents.append(parent);
            found.listIndices.push_back(index);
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
AtspiTree::Outcome AtspiTree::readStep(const Ahead& ahead)
{
    QStringList elements = ahead.elements;
    if (!ahead.listParents.isEmpty()) {
        std::vector<qsizetype> ownIndices = ahead.listIndices;
        for (qsizetype i = 0; i < ahead.listParents.size(); ++i) {
            const std::vector<int>& indices = nodes_.constFind(ahead.listParents[i])->childIndices;
            if (size_t(ownIndices[size_t(i)]) < indices.size())
                ownIndices[size_t(i)] = indices[size_t(ownIndices[size_t(i)])];
        }
        const AtspiTreeSource::ElementAnswers found =
            ask(ElementQuestion::ChildAt, ahead.listParents, ownIndices);
        if (stalled_)
            return Outcome::Unanswered;
        for (qsizetype i = 0; i < ahead.listParents.size(); ++i) {
            const qsizetype index = ahead.listIndices[size_t(i)];
            const std::optional<QString>& path = found.answers[size_t(i)].child;
            QStringList& children = nodes_[ahead.listParents[i]].children;
            if (!path || path->isEmpty() || index >= children.size())
                return Outcome::ReadWhole; // the list changed since it was counted
            children[index] = *path;
            const auto node = nodes_.constFind(*path);
            if ((node == nodes_.constEnd() || !node->known) && !elements.contains(*path))
                elements.append(*path);
        }
    }
    if (elements.isEmpty())
        return ahead.listParents.isEmpty() ? Outcome::ReadWhole : Outcome::Done;
    return readElements(elements);
}

// Roles and children counts of these elements, all asked at once, then the short children lists
// and the texts that hold children.
AtspiTree::Outcome AtspiTree::readElements(const QStringList& paths)
{
    if (paths.isEmpty())
        return Outcome::ReadWhole;
    const bool textRuns = last_->textRuns;
    const AtspiTreeSource::ElementAnswers read =
        ask(textRuns ? ElementQuestion::RoleCountAndFolding : ElementQuestion::RoleAndCount, paths);
    if (stalled_)
        return Outcome::Unanswered;
    QStringList shortLists;
    QStringList folding;
    std::vector<qsizetype> lengths;
    std::vector<int> counts;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const AtspiTreeSource::ElementAnswer& answer = read.answers[size_t(i)];
        if (!answer.role || !answer.count || *answer.count < 0)
            return Outcome::ReadWhole; // gone since its parent was read
        // What a button draws inside it is its label.
        counts.push_back(textRuns && answer.presentational ? 0 : *answer.count);
        if (counts.back() > 0 && counts.back() <= shortList)
            shortLists.append(paths[i]);
        if (textRuns && answer.foldsText && !answer.presentational && answer.characters.value_or(0) > 0) {
            folding.append(paths[i]);
            lengths.push_back(*answer.characters);
        }
    }
    const Lists lists = readChildren(shortLists);
    if (lists.outcome != Outcome::Done)
        return lists.outcome;
    const AtspiTreeSource::ElementAnswers texts =
        folding.isEmpty() ? AtspiTreeSource::ElementAnswers{} : ask(ElementQuestion::Text, folding, lengths);
    if (stalled_)
        return Outcome::Unanswered;
    const QString bus = QString::fromUtf8(busName_);
    size_t listed = 0; // the short lists and the texts are in the order of `paths`
    size_t folded = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const AtspiTreeSource::ElementAnswer& answer = read.answers[size_t(i)];
        Node& node = nodes_[paths[i]];
        if (node.element.path.isEmpty())
            node.element = AXElement{bus, paths[i], {}}; // answered from the walk's reads only
        node.known = true;
        node.role = *answer.role;
        const int count = counts[size_t(i)];
        const std::optional<QStringList> list =
            count > 0 && count <= shortList ? std::optional(lists.lists[listed++]) : std::nullopt;
        std::optional<QString> text;
        node.folds = textRuns && answer.foldsText && !answer.presentational;
        if (folded < size_t(folding.size()) && folding[qsizetype(folded)] == paths[i])
            text = texts.answers[folded++].text;
        setChildren(node, paths[i], count, list, text);
    }
    if (paths.size() >= last_->batch)
        last_->batch = std::min(largestBatch, last_->batch * 2);
    return Outcome::Done;
}

// An element's children as the walk sees them: its own (`list` when read, else to be read one by
// one), and for a folding element its text's runs between them, each a static text named by its
// part of the text.
void AtspiTree::setChildren(Node& node, const QString& path, int count,
                            const std::optional<QStringList>& list, const std::optional<QString>& text)
{
    const auto own = [&](int index) { return list && index < list->size() ? list->at(index) : QString(); };
    node.childIndices.clear();
    if (!node.folds) {
        node.children = list ? *list : QStringList(count);
        return;
    }
    const AXElement element = node.element; // inserting runs moves the nodes
    std::vector<int> indices;
    const QList<AtspiTextRuns::Slot> slots = AtspiTextRuns::slotsOf(text, count, false);
    const QList<uint> characters = text ? text->toUcs4() : QList<uint>();
    QStringList children;
    for (const AtspiTextRuns::Slot& slot : slots) {
        indices.push_back(slot.child);
        if (slot.child >= 0) {
            children.append(own(slot.child));
            continue;
        }
        const QString runPath = AtspiTextRuns::runPath(path, slot.run);
        Node run;
        run.element = AXElement{element.bus, runPath, {}};
        run.known = true;
        run.run = true;
        run.role = AXWalkRole::staticText;
        run.named = true;
        run.name =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + slot.run.start),
                              slot.run.end - slot.run.start);
        nodes_.insert(runPath, run);
        children.append(runPath);
    }
    Node& host = nodes_[path];
    host.children = children;
    host.childIndices = std::move(indices);
}

// Folding elements read again with their runs: their old runs are forgotten, children that left
// a list read whole are forgotten with their subtrees.
AtspiTree::Outcome AtspiTree::rereadHosts(const QStringList& hosts)
{
    if (hosts.isEmpty())
        return Outcome::Done;
    std::vector<QStringList> before;
    for (const QString& host : hosts) {
        QStringList children = nodes_.value(host).children;
        for (const QString& child : std::as_const(children)) {
            if (const auto node = nodes_.constFind(child); node != nodes_.constEnd() && node->run)
                nodes_.erase(node);
        }
        before.push_back(children);
    }
    if (const Outcome outcome = readElements(hosts); outcome != Outcome::Done)
        return outcome;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QStringList now = nodes_.value(hosts[i]).children;
        if (now.contains(QString()))
            continue; // a long list: what left is kept until the tree is read whole
        const QSet<QString> listed(now.cbegin(), now.cend());
        for (const QString& child : before[size_t(i)]) {
            if (!child.isEmpty() && !listed.contains(child))
                forgetSubtree(child, listed);
        }
    }
    return Outcome::Done;
}

AtspiTree::Node* AtspiTree::readNode(const AXElement& element)
{
    const auto found = nodes_.find(element.path);
    if (found == nodes_.end() || !found->known || !(found->element == element))
        return nullptr;
    return &*found;
}

void AtspiTree::prefetch(const QList<AXElement>& elements, bool names, bool extents)
{
    stalled_ = false;
    if (!walking_)
        return;
    std::vector<Node*> texts;
    for (const AXElement& element : elements) {
        if (Node* node = readNode(element))
            texts.push_back(node);
    }
    if (names)
        fetch(TextQuestion::Names, texts);
    if (extents && !stalled_) // asking again would only wait for the time-out once more
        fetch(TextQuestion::Extents, texts);
}

// Asks for the names or the extents of the texts that have none yet, and keeps the answers.
void AtspiTree::fetch(TextQuestion question, const std::vector<Node*>& texts)
{
    const bool names = question == TextQuestion::Names;
    bool Node::*const known = names ? &Node::named : &Node::placed;
    std::vector<Node*> asked;
    QStringList paths;
    for (Node* text : texts) {
        if (!(text->*known)) {
            asked.push_back(text);
            paths.append(text->element.path);
        }
    }
    if (asked.empty())
        return;
    const AtspiTreeSource::TextAnswers answers = ask(question, paths);
    if (answers.unanswered)
        return; // asked again when the application answers
    for (size_t i = 0; i < asked.size(); ++i) {
        const std::optional<QRectF>& extents = answers.answers[i].extents;
        asked[i]->*known = true;
        if (names)
            asked[i]->name = answers.answers[i].name;
        else
            asked[i]->extents = extents;
    }
}

std::optional<std::optional<QString>> AtspiTree::name(const AXElement& element)
{
    const Node* node = walking_ ? readNode(element) : nullptr;
    if (!node || !node->named)
        return std::nullopt;
    return node->name;
}

std::optional<std::optional<QRectF>> AtspiTree::extents(const AXElement& element)
{
    const Node* node = walking_ ? readNode(element) : nullptr;
    if (!node || !node->placed)
        return std::nullopt;
    return node->extents;
}
