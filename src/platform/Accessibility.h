#pragma once

#include "platform/AXAttribute.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

// A handle on one element of another application's accessibility tree. Two handles are the same
// element when their identities match; `handle` is the backend's live reference (never null for a
// valid element) and means nothing to anyone else.
struct AXElement {
    QString bus;  // the owning connection (AT-SPI: D-Bus unique name)
    QString path; // the element within it (AT-SPI: object path)
    std::shared_ptr<void> handle;

    bool operator==(const AXElement& other) const { return bus == other.bus && path == other.path; }
};

struct AXTextRange {
    qint64 location = 0;
    qint64 length = 0;
};

// What a conversation walk tells apart: text leaves ("AXStaticText") and images that stand in a
// text's flow (an emoji), links that a text runs through, buttons whose content is their label, and
// the rest (blocks and containers).
enum class AXWalkRole : quint8 { other, staticText, image, link, button };

// The walk role of an "AXRole" (roles without a name of the program's own keep the backend's).
inline AXWalkRole walkRoleNamed(const QString& role)
{
    if (role == QLatin1String("AXStaticText"))
        return AXWalkRole::staticText;
    if (role == QLatin1String("image"))
        return AXWalkRole::image;
    if (role == QLatin1String("link"))
        return AXWalkRole::link;
    if (role == QLatin1String("push button") || role == QLatin1String("toggle button"))
        return AXWalkRole::button;
    return AXWalkRole::other;
}

// One element of a bulk walk (Accessibility::beginTreeRead).
struct AXWalkNode {
    AXElement element;
    int depth = 0;
    AXWalkRole role = AXWalkRole::other;
};

// Children [first, first + children.size()) of an element (Accessibility::childrenBefore).
struct AXChildSlice {
    QList<AXElement> children;
    qsizetype first = 0;
};

// What an attribute read can give back, by the accessibility interface's own kinds.
using AXValue =
    std::variant<QString, double, QUrl, AXElement, QList<AXElement>, QPointF, QSizeF, AXTextRange>;

// The desktop's accessibility interface, addressed by the attribute names the rest of the program
// uses ("AXRole", "AXValue", "AXParent", "AXChildren", "AXPosition", "AXSize", "AXWindow", "AXURL",
// "AXFocusedWindow", "AXTitle", "AXNumberOfCharacters", "AXPlaceholderValue", and
// "AXInsertionPointPosition", where a text field draws its caret, in the space of "AXPosition"),
// which it parses into AXAttribute for the backend. Every failure (dead element, bus error, missing
// interface, time-out) and a name that is no attribute is an absent value or false.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether other applications' trees can be read at all, and switching that on once the user
    // agreed; false when the switch refused.
    virtual bool isTrusted() = 0;
    virtual bool enableAccessibility() = 0;

    virtual std::optional<AXElement> focusedElement() = 0;
    // The focus as the application last reported it, without asking it again (a backend that
    // learns of focus changes by events answers it without a call).
    virtual std::optional<AXElement> reportedFocus() { return focusedElement(); }
    std::optional<AXValue> copyAttribute(const AXElement& element, const QString& name)
    {
        const std::optional<AXAttribute> attribute = parseAXAttribute(name);
        return attribute ? readAttribute(element, *attribute) : std::nullopt;
    }
    bool isAttributeSettable(const AXElement& element, const QString& name)
    {
        const std::optional<AXAttribute> attribute = parseAXAttribute(name);
        return attribute && isSettable(element, *attribute);
    }
    bool setAttribute(const AXElement& element, const QString& name, const AXValue& value)
    {
        const std::optional<AXAttribute> attribute = parseAXAttribute(name);
        return attribute && writeAttribute(element, *attribute, value);
    }
    // "AXPosition" and "AXSize" together, which a backend may read as one. Absent: the element has
    // no place (not laid out, or unreadable); `unmeasured`: laid out a moment ago, its place not
    // measured yet.
    static constexpr QRectF unmeasured{};
    static bool isUnmeasured(const QRectF& frame) { return frame == unmeasured; }
    virtual std::optional<QRectF> frame(const AXElement& element)
    {
        const std::optional<AXValue> position = readAttribute(element, AXAttribute::Position);
        const QPointF* topLeft = position ? std::get_if<QPointF>(&*position) : nullptr;
        if (!topLeft)
            return std::nullopt;
        const std::optional<AXValue> size = readAttribute(element, AXAttribute::Size);
        const QSizeF* extent = size ? std::get_if<QSizeF>(&*size) : nullptr;
        if (!extent)
            return std::nullopt;
        return QRectF(*topLeft, *extent);
    }
    // What the named reads and writes come to in a backend.
    virtual std::optional<AXValue> readAttribute(const AXElement& element, AXAttribute attribute) = 0;
    virtual bool isSettable(const AXElement& element, AXAttribute attribute) = 0;
    virtual bool writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value) = 0;
    // The last `count` of the element's children before index `end` (before its last without
    // one), as "AXChildren" lists them: a walk from the end that may stop early reads only the
    // part it reaches, where a backend reads a child per round trip. The children a read could
    // not give are left out, as in "AXChildren".
    virtual std::optional<AXChildSlice> childrenBefore(const AXElement& element, std::optional<qsizetype> end,
                                                       qsizetype count)
    {
        const std::optional<AXValue> value = readAttribute(element, AXAttribute::Children);
        const QList<AXElement>* children = value ? std::get_if<QList<AXElement>>(&*value) : nullptr;
        if (!children)
            return std::nullopt;
        const qsizetype last = std::min(end.value_or(children->size()), children->size());
        const qsizetype first = std::max<qsizetype>(0, last - count);
        return AXChildSlice{children->mid(first, last - first), first};
    }
    // The application of `element` may be fetching the clipboard this program owns, for up to
    // `milliseconds`. One whose toolkit answers no accessibility call while it waits for the
    // clipboard (Qt's) would keep a call waiting its whole time-out, and the clipboard unserved
    // meanwhile: calls to it fail at once instead, until the time is up or they are released.
    virtual void holdCalls(const AXElement& /*element*/, int /*milliseconds*/) {}
    virtual void releaseCalls(const AXElement& /*element*/) {}
    // The owning process, 0 when unknown.
    virtual qint32 pid(const AXElement& element) = 0;
    virtual std::optional<AXElement> applicationElement(qint32 pid) = 0;

    // A walk of the subtree under `root` from its end: each element before its children, children
    // last to first (the tree's depth-first order reversed, but for each element coming ahead of
    // its subtree), leaving out the subtree under `skipped` (itself kept), what lies deeper than
    // `maxDepth` below the root (the root is depth 0), and everything after the first `maxNodes`
    // elements, each with its AXWalkRole (the root's is `other`).
    // Backends whose reads are round trips to another process answer it in bulk and keep what is
    // prefetched of its elements ("AXValue" and "AXTitle", the same for a text leaf, "AXPosition" and
    // "AXSize") at hand until endTreeRead(); the answers are those single reads would give. nullopt: no bulk
    // read, walk it read by read. The answer may be the walk's beginning only: continueTreeRead() gives what
    // follows.
    virtual std::optional<QList<AXWalkNode>> beginTreeRead(const AXElement& root, const AXElement& skipped,
                                                           int maxNodes, int maxDepth)
    {
        (void)root;
        (void)skipped;
        (void)maxNodes;
        (void)maxDepth;
        return std::nullopt;
    }
    // Inside a bulk walk: these elements' attributes (by name) are read next, so a backend may
    // fetch them together.
    void prefetch(const QList<AXElement>& elements, const QStringList& names)
    {
        prefetchAttributes(elements, AXAttributes::parse(names));
    }
    virtual void prefetchAttributes(const QList<AXElement>& elements, AXAttributes attributes)
    {
        (void)elements;
        (void)attributes;
    }
    // Inside a bulk walk: the part of the order after what was given so far; empty at its end,
    // nullopt when the rest cannot be read in bulk (walk it all read by read).
    virtual std::optional<QList<AXWalkNode>> continueTreeRead() { return QList<AXWalkNode>{}; }
    // Inside a bulk walk: equal for two walks only when both read the same tree with the same
    // answers (so the same walk gives the same result); nullopt when the backend cannot tell.
    virtual std::optional<quint64> treeReadGeneration() { return std::nullopt; }
    virtual void endTreeRead() {}

    // A count that moves at least whenever the application owning `element` may have changed its
    // tree or texts outside `leftOut` and what lies inside it (a move of its elements need not move
    // it); nullopt when the backend cannot tell.
    virtual std::optional<quint64> changeCount(const AXElement& element, const AXElement& leftOut)
    {
        (void)element;
        (void)leftOut;
        return std::nullopt;
    }
};

// Brackets one walk: beginTreeRead on construction, endTreeRead when it goes out of scope.
class AXTreeReadScope {
public:
    AXTreeReadScope(Accessibility& accessibility, const AXElement& root, const AXElement& skipped,
                    int maxNodes, int maxDepth)
        : accessibility_(accessibility),
          order_(accessibility.beginTreeRead(root, skipped, maxNodes, maxDepth))
    {
    }
    ~AXTreeReadScope() { accessibility_.endTreeRead(); }
    AXTreeReadScope(const AXTreeReadScope&) = delete;
    AXTreeReadScope& operator=(const AXTreeReadScope&) = delete;

    // The walk order's beginning when the backend read it in bulk; more() for the rest.
    const std::optional<QList<AXWalkNode>>& order() const { return order_; }
    std::optional<QList<AXWalkNode>> more() { return accessibility_.continueTreeRead(); }
    std::optional<quint64> generation() { return accessibility_.treeReadGeneration(); }

private:
    Accessibility& accessibility_;
    std::optional<QList<AXWalkNode>> order_;
};
