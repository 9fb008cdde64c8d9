#include "platform/atspi/AtspiChangeTally.h"

void AtspiChangeTally::note(const AXElement& source)
{
    if (leftOut_ && (source == *leftOut_ || insidePaths_.contains(source.path)))
        return;
    if (pending_.size() >= pendingLimit && !pending_.contains(source.path)) {
        ++outside_;
        return;
    }
    Pending& entry = pending_[source.path];
    entry.source = source;
    ++entry.events;
}

quint64 AtspiChangeTally::countOutside(const AXElement& leftOut, const ParentOf& parentOf)
{
    if (!leftOut_ || !(*leftOut_ == leftOut)) {
        // What was left out before was not counted: a count for this element is no count of it.
        ++outside_;
        leftOut_ = leftOut;
        insidePaths_.clear();
    }
    bool changed = false;
    for (auto entry = pending_.cbegin(); entry != pending_.cend(); ++entry) {
        // One source outside is a change: the rest need not be looked at.
        if (!changed && (entry->source == leftOut || inside(entry->source, parentOf)))
            continue;
        changed = true;
        outside_ += entry->events;
    }
    pending_.clear();
    return outside_;
}

bool AtspiChangeTally::inside(const AXElement& source, const ParentOf& parentOf)
{
    if (insidePaths_.contains(source.path))
        return true;
    std::optional<AXElement> ancestor = parentOf(source);
    for (int i = 0; ancestor && i < ancestorLimit; ++i) {
        if (*ancestor == *leftOut_) {
            insidePaths_.insert(source.path);
            return true;
        }
        ancestor = parentOf(*ancestor);
    }
    return false; // outside, gone, or too deep to tell
}
