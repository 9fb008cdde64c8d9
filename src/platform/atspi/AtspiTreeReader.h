#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QRectF>

#include <optional>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

// Reads a subtree for a static-text walk with a few dozen round trips instead of several per
// element: one Collection query for every element in tree order, one for the static texts, the
// children of the other elements and then, as the walk asks for them, the static texts' names and
// extents, each group sent as pipelined D-Bus calls. The tree rebuilt from the children must reproduce the Collection's
// order exactly, or the read is abandoned and the caller walks element by element.
// The last read, with the names and extents fetched for it, serves the next walk of the same root
// while the application has not changed anything since (see recheck), which is the common case
// of a conversation read again and again while nobody writes.
class AtspiTreeReader {
public:
    AtspiTreeReader(int timeoutMs) : timeoutMs_(timeoutMs) {}

    // `eventStamp` counts the events dispatched from the root's application so far.
    std::optional<QList<AXWalkNode>> read(AtspiAccessible* root, int maxNodes, int maxDepth, quint64 eventStamp);
    // The walk is over: answers stop until the next read, the read is kept for reuse.
    void endWalk();
    // Forgets the last read.
    void clear();

    // Fetches these static texts' attributes ("AXValue", "AXPosition"/"AXSize") together.
    void prefetch(const QList<AXElement>& elements, const QStringList& attributes);
    // Answers for the static texts of the last read: outer nullopt when the element is not one of
    // them or was not fetched (read it live), else the value or frame that a single read gives.
    std::optional<std::optional<QString>> value(const AXElement& element);
    std::optional<std::optional<QRectF>> frame(const AXElement& element);

private:
    struct StaticText {
        QString path;
        bool named = false;
        std::optional<QString> name;
        bool placed = false;
        std::optional<QRectF> extents;
    };
    struct Read {
        QString rootPath;
        int maxNodes = 0;
        int maxDepth = 0;
        quint64 eventStamp = 0;
        std::optional<QRectF> rootExtents;
        QList<AXWalkNode> order;
    };
    // How many of the last placed static texts are checked before a read is reused.
    static constexpr size_t recheckedTexts = 16;

    enum class Recheck { Current, Changed, Unanswered };
    Recheck recheck(const QByteArray& busName, const QString& rootPath, int maxNodes, int maxDepth, quint64 eventStamp);
    void fetchNames(const std::vector<size_t>& texts);
    void fetchExtents(const std::vector<size_t>& texts);

    int timeoutMs_;
    void* connection_ = nullptr; // DBusConnection of the application being read
    QByteArray busName_;
    QString bus_;
    std::vector<StaticText> statics_;
    QHash<QString, size_t> staticIndex_; // path -> index in statics_
    std::optional<Read> last_;
    bool walking_ = false; // between read() and endWalk()
};
