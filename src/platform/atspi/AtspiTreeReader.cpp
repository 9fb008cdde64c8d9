#include "platform/atspi/AtspiTreeReader.h"

#include <atspi/atspi.h>

namespace {

// A handle holding one reference of its own.
AXElement elementOf(AtspiAccessible* accessible)
{
    g_object_ref(accessible);
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    return {object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString(),
            object->path ? QString::fromUtf8(object->path) : QString(),
            std::shared_ptr<void>(accessible, [](void* p) { g_object_unref(p); })};
}

} // namespace

std::optional<QList<AXWalkNode>> AtspiTreeReader::read(AtspiAccessible* root, const QString& skippedPath,
                                                       int maxNodes, int maxDepth)
{
    const auto* rootObject = reinterpret_cast<AtspiObject*>(root);
    if (!rootObject->app || !rootObject->app->bus || !rootObject->app->bus_name) {
        clear();
        return std::nullopt;
    }
    channel_.target(rootObject->app->bus, rootObject->app->bus_name);
    std::optional<QList<AXWalkNode>> order =
        tree_.read(rootObject->app->bus_name, elementOf(root), skippedPath, maxNodes, maxDepth);
    if (!order)
        channel_.clear(); // the tree was forgotten with it
    return order;
}

std::optional<QList<AXWalkNode>> AtspiTreeReader::more()
{
    std::optional<QList<AXWalkNode>> part = tree_.more();
    if (!part)
        channel_.clear();
    return part;
}

void AtspiTreeReader::noteEvent(const AtspiEvent* event)
{
    const auto* source = reinterpret_cast<const AtspiObject*>(event->source);
    if (source && source->app)
        tree_.noteEvent(source->app->bus_name, event->type, source->path);
}

void AtspiTreeReader::endWalk()
{
    tree_.endWalk();
    channel_.close(); // nobody reads it between walks
}

void AtspiTreeReader::clear()
{
    tree_.clear();
    channel_.clear();
}

void AtspiTreeReader::prefetch(const QList<AXElement>& elements, const QStringList& attributes)
{
    tree_.prefetch(elements, attributes.contains(QStringLiteral("AXValue")),
                   attributes.contains(QStringLiteral("AXPosition")) ||
                       attributes.contains(QStringLiteral("AXSize")));
}
