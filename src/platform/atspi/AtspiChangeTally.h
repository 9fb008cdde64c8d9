#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

// The events of one application, counted for a reader that looks at all of its tree but one
// element and what lies inside it (a message box and its draft: typing into it makes Firefox
// send events from the box on every letter, which change nothing the reader reads). Whether a
// source lies inside that element costs a parent call per level, so sources are sorted out only
// when the count is asked for, and only until the first one outside it.
class AtspiChangeTally {
public:
    using ParentOf = std::function<std::optional<AXElement>(const AXElement&)>;
    // Parents looked at, at most, to find a source inside the element left out.
    static constexpr int ancestorLimit = 32;
    // Distinct sources held before the rest count as changes without being looked at.
    static constexpr qsizetype pendingLimit = 64;

    void note(const AXElement& source);
    // A count that moves whenever an event came from outside `leftOut` and below it since it
    // was last asked for; asked with another element than last time, it moves too.
    quint64 countOutside(const AXElement& leftOut, const ParentOf& parentOf);

private:
    bool inside(const AXElement& source, const ParentOf& parentOf);

    struct Pending {
        AXElement source;
        quint64 events = 0;
    };
    quint64 outside_ = 0;
    std::optional<AXElement> leftOut_;
    QSet<QString> insidePaths_; // sources found inside leftOut_
    QHash<QString, Pending> pending_;
};
