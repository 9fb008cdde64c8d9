#pragma once

#include "platform/Accessibility.h"
#include "platform/atspi/AtspiTree.h"
#include "platform/atspi/AtspiTreeChannel.h"

#include <QRectF>

#include <optional>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;

// Reads a subtree for a static-text walk with a few dozen round trips instead of several per
// element: the kept tree (AtspiTree) asks what it needs of the application through the channel
// (AtspiTreeChannel), which pipelines the calls over the application's own socket.
class AtspiTreeReader {
public:
    explicit AtspiTreeReader(int timeoutMs) : channel_(timeoutMs) {}
    AtspiTreeReader(const AtspiTreeReader&) = delete;
    AtspiTreeReader& operator=(const AtspiTreeReader&) = delete;

    // The walk's order (Accessibility::beginTreeRead), the subtree under `skippedPath` left out:
    // its beginning, more() for what follows (Accessibility::continueTreeRead).
    // With `textRuns`, Gecko's text runs (AtspiTextRuns) stand between the children.
    std::optional<QList<AXWalkNode>> read(AtspiAccessible* root, const QString& skippedPath, int maxNodes,
                                          int maxDepth, bool textRuns);
    std::optional<QList<AXWalkNode>> more();
    // During a walk: moves whenever the tree or an answer may have changed since the last walk.
    std::optional<quint64> generation() const { return tree_.generation(); }
    // Every object and document event of every application, as it is dispatched.
    void noteEvent(const AtspiEvent* event);
    // The walk is over: answers stop until the next read, the tree is kept for it.
    void endWalk();
    // Forgets everything.
    void clear();
    // Whether a call of the last read or prefetch ran into the time-out: the application is not answering.
    bool stalled() const { return tree_.stalled(); }
    // The application being read (its D-Bus name).
    QString busName() const { return QString::fromUtf8(tree_.busName()); }

    // How the reads so far were answered, for benchmarks.
    using Counts = AtspiTree::Counts;
    Counts counts() const { return tree_.counts(); }

    // Fetches these elements' attributes (Value or Title, their name; Position/Size) together.
    void prefetch(const QList<AXElement>& elements, AXAttributes attributes);
    // Answers for the elements of the last read: outer nullopt when the element is not one of them
    // or was not fetched (read it live), else the name or frame that a single read gives.
    std::optional<std::optional<QString>> value(const AXElement& element) { return tree_.name(element); }
    std::optional<std::optional<QRectF>> frame(const AXElement& element) { return tree_.extents(element); }

private:
    AtspiTreeChannel channel_;
    AtspiTree tree_{channel_};
};
