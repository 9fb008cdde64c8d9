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
class AtspiTreeReader {
public:
    AtspiTreeReader(int timeoutMs) : timeoutMs_(timeoutMs) {}

    std::optional<QList<AXWalkNode>> read(AtspiAccessible* root, int maxNodes, int maxDepth);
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
    void fetchNames(const std::vector<size_t>& texts);
    void fetchExtents(const std::vector<size_t>& texts);

    int timeoutMs_;
    void* connection_ = nullptr; // DBusConnection of the application being read
    QByteArray busName_;
    QString bus_;
    std::vector<StaticText> statics_;
    QHash<QString, size_t> staticIndex_; // path -> index in statics_
};
