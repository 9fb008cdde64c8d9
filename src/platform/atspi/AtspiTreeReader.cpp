#include "platform/atspi/AtspiTreeReader.h"

#include "platform/atspi/AtspiElement.h"

#include <atspi/atspi.h>

std::optional<QList<AXWalkNode>> AtspiTreeReader::read(AtspiAccessible* root, const QString& skippedPath,
                                                       int maxNodes, int maxDepth, bool textRuns)
{
    const AtspiElement::Application application = AtspiElement::applicationOf(root);
    if (!application.bus || !application.busName) {
        clear();
        return std::nullopt;
    }
    channel_.target(application.bus, application.busName);
    std::optional<QList<AXWalkNode>> order = tree_.read(application.busName, *AtspiElement::wrapCopy(root),
                                                        skippedPath, maxNodes, maxDepth, textRuns);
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
    if (const char* busName = AtspiElement::applicationOf(event->source).busName)
        tree_.noteEvent(busName, event->type, reinterpret_cast<const AtspiObject*>(event->source)->path);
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

void AtspiTreeReader::prefetch(const QList<AXElement>& elements, AXAttributes attributes)
{
    tree_.prefetch(elements,
                   attributes.contains(AXAttribute::Value) || attributes.contains(AXAttribute::Title),
                   attributes.contains(AXAttribute::Position) || attributes.contains(AXAttribute::Size));
}
