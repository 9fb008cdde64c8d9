#include "platform/atspi/AtspiAccessibility.h"

#include "platform/atspi/AtspiCalls.h"
#include "platform/atspi/AtspiChangeTally.h"
#include "platform/atspi/AtspiElement.h"
#include "platform/atspi/AtspiStatusWatch.h"
#include "platform/atspi/AtspiTextRuns.h"
#include "platform/atspi/AtspiTreeReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <limits>

using namespace AtspiElement;
using namespace AtspiTextRuns;

namespace {

AtspiAccessible* desktopRoot()
{
    return atspi_get_desktop(0); // a new reference
}

template <typename Visit> void forEachApplication(Visit visit)
{
    AtspiAccessible* desktop = desktopRoot();
    if (!desktop)
        return;
    if (const std::optional<QList<AXElement>> apps = childrenOf(desktop)) {
        for (const AXElement& app : *apps) {
            if (!visit(app))
                break;
        }
    }
    g_object_unref(desktop);
}

} // namespace

struct AtspiAccessibility::Private {
    AtspiEventListener* focusListener = nullptr;
    // Every object and document event goes to the tree reader, which keeps a read up to date by
    // them, and is counted per application (D-Bus name) by its source.
    AtspiEventListener* changeListener = nullptr;
    QHash<QString, AtspiChangeTally> changesByBus;
    // The static texts of the walk under way, read in bulk.
    AtspiTreeReader walk{AtspiAccessibility::callTimeoutMs};
    AtspiStatusWatch status;
};

namespace {

void focusChanged(AtspiEvent* event, void* self)
{
    static_cast<AtspiAccessibility*>(self)->handleFocusEvent(event->source, event->detail1);
    g_boxed_free(atspi_event_get_type(), event);
}

// Whatever changes a tree's content, structure or geometry (a scroll moves the texts, which the
// reader checks itself).
const char* const changeEvents[] = {"object:children-changed",     "object:text-changed",
                                    "object:property-change",      "object:bounds-changed",
                                    "object:visible-data-changed", "document:"};

// Gecko tells an object's parent when it first hands the object out, so a read of new content
// brings these after it; a move in the tree comes as children changed of the parents.
bool reportsAParentOnly(const AtspiEvent* event)
{
    return g_str_equal(event->type, "object:property-change:accessible-parent");
}

void treeChanged(AtspiEvent* event, void* data)
{
    auto* d = static_cast<AtspiAccessibility::Private*>(data);
    if (const char* busName = applicationOf(event->source).busName; busName && !reportsAParentOnly(event)) {
        if (const std::optional<AXElement> source = wrapCopy(event->source))
            d->changesByBus[QString::fromUtf8(busName)].note(*source);
    }
    d->walk.noteEvent(event);
    g_boxed_free(atspi_event_get_type(), event);
}

} // namespace

// Gives the calls of one public operation to one application one time-out in all; an operation
// that used it up marks the application as not answering for a while.
class CallWatch {
public:
    CallWatch(AtspiAccessibility& owner, const QString& bus)
        : owner_(owner), bus_(bus), budget_(AtspiAccessibility::callTimeoutMs)
    {
    }
    ~CallWatch()
    {
        if (budget_.used())
            owner_.markNotAnswering(bus_);
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    AtspiAccessibility& owner_;
    QString bus_;
    CallBudget budget_;
};

void AtspiAccessibility::markNotAnswering(const QString& bus)
{
    quietUntil_.insert(bus, clock_.elapsed() + quietPeriodMs);
}

bool AtspiAccessibility::answering(const QString& bus) const
{
    const auto until = [&](const QHash<QString, qint64>& times) {
        const auto time = times.constFind(bus);
        return time != times.constEnd() && clock_.elapsed() < *time;
    };
    return !until(quietUntil_) && !until(heldUntil_);
}

void AtspiAccessibility::holdCalls(const AXElement& element, int milliseconds)
{
    if (servedByQt(element))
        heldUntil_.insert(element.bus, clock_.elapsed() + milliseconds);
}

void AtspiAccessibility::releaseCalls(const AXElement& element)
{
    heldUntil_.remove(element.bus);
}

AtspiAccessibility::AtspiAccessibility() : d(std::make_unique<Private>())
{
    clock_.start();
    const int status = atspi_init();
    initialised_ = status == 0 || status == 1;
    if (!initialised_)
        return;
    atspi_set_timeout(callTimeoutMs, callTimeoutMs);
    d->focusListener = atspi_event_listener_new(focusChanged, this, nullptr);
    Error error;
    atspi_event_listener_register(d->focusListener, "object:state-changed:focused", error.out());
    d->changeListener = atspi_event_listener_new(treeChanged, d.get(), nullptr);
    for (const char* type : changeEvents)
        atspi_event_listener_register(d->changeListener, type, Error().out());
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (d->focusListener) {
        Error error;
        atspi_event_listener_deregister(d->focusListener, "object:state-changed:focused", error.out());
        g_object_unref(d->focusListener);
    }
    if (d->changeListener) {
        for (const char* type : changeEvents)
            atspi_event_listener_deregister(d->changeListener, type, Error().out());
        g_object_unref(d->changeListener);
    }
}

void AtspiAccessibility::handleFocusEvent(void* source, int gained)
{
    std::optional<AXElement> element = wrapCopy(static_cast<AtspiAccessible*>(source));
    if (!element)
        return;
    // Chromium reports the old element losing focus, then the new one gaining it; the latest
    // gain wins, also over a page element that keeps its focused state behind the address bar.
    if (gained)
        focused_ = element;
    else if (focused_ == element)
        focused_.reset();
    focusedRole_.reset();
    focusSearched_ = true;
}

namespace {

// A Collection rule: elements with STATE_FOCUSED. Unref it after use.
AtspiMatchRule* focusedRule()
{
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    g_object_unref(states);
    return rule;
}

// The focused elements below `root` in tree order, by one Collection query; absent when `root`
// offers none.
std::optional<QList<AXElement>> focusedBelow(AtspiAccessible* root, AtspiMatchRule* rule)
{
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection)
        return std::nullopt;
    Error error;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0,
                                                   TRUE, error.out());
    g_object_unref(collection);
    if (!matches)
        return std::nullopt;
    QList<AXElement> found;
    for (guint i = 0; i < matches->len; ++i) {
        if (std::optional<AXElement> match = wrap(g_array_index(matches, AtspiAccessible*, i)))
            found.append(*match);
    }
    g_array_free(matches, TRUE);
    return found;
}

// Elements looked at, nearest first, to find what another process shows inside a window.
const int embeddedSearchLimit = 64;

// A web view that runs its page in a process of its own (WebKitGTK) embeds that process's tree in
// its window, and a query of the window does not reach into it: the focused element of the first
// embedded tree under `top` that has one, its innermost (the last in tree order).
std::optional<AXElement> focusedInEmbeddedTree(const AXElement& top, AtspiMatchRule* rule)
{
    QList<AXElement> queue{top};
    for (qsizetype next = 0; next < queue.size() && next < embeddedSearchLimit; ++next) {
        const AXElement node = queue.at(next);
        if (node.bus != top.bus) {
            if (const std::optional<QList<AXElement>> found = focusedBelow(raw(node), rule)) {
                if (!found->isEmpty())
                    return found->constLast();
                continue;
            }
        }
        if (const std::optional<QList<AXElement>> kids = childrenOf(raw(node)))
            queue.append(*kids);
    }
    return std::nullopt;
}

// Whether one of the element's children is served by another process: it embeds that tree.
// Unknown while it shows no children (a view shows its page's tree a moment after its focus).
std::optional<bool> embedsAnotherProcess(const AXElement& element)
{
    const std::optional<QList<AXElement>> kids = childrenOf(raw(element));
    if (!kids || kids->isEmpty())
        return std::nullopt;
    return std::any_of(kids->cbegin(), kids->cend(),
                       [&](const AXElement& kid) { return kid.bus != element.bus; });
}

// Elements a search for focus reads in a tree without the Collection interface (Qt's bridge): a
// few hundred D-Bus calls at most, and only while nothing reported focus yet; an application that
// stops answering ends it within a second.
const int descentLimit = 400;
const int descentBudgetMs = 1000;

// The focused element under `frame` found by a depth-first descent through what is shown, for
// trees that offer no Collection query: the innermost focused element on the way, the descent
// ending at a focused field or leaf.
std::optional<AXElement> focusedByDescent(const AXElement& frame)
{
    const CallBudget budget(descentBudgetMs);
    std::optional<AXElement> found;
    QList<AXElement> stack{frame};
    for (int read = 0; !stack.isEmpty() && read < descentLimit && !CallBudget::spent(); ++read) {
        const AXElement node = stack.takeLast();
        AtspiAccessible* accessible = raw(node);
        if (node != frame && !hasState(accessible, ATSPI_STATE_SHOWING))
            continue;
        const std::optional<QList<AXElement>> kids = childrenOf(accessible);
        if (hasState(accessible, ATSPI_STATE_FOCUSED)) {
            found = node;
            if (!kids || kids->isEmpty() || hasState(accessible, ATSPI_STATE_EDITABLE))
                break;
        }
        if (kids)
            std::for_each(kids->crbegin(), kids->crend(), [&](const AXElement& kid) { stack.append(kid); });
    }
    return found;
}

} // namespace

void AtspiAccessibility::searchFocus(bool descend)
{
    focusSearched_ = true;
    AtspiMatchRule* rule = focusedRule();
    forEachApplication([&](const AXElement& app) {
        // Chromium keeps hidden frames whose documents claim focus too: only the active frame counts.
        const std::optional<AXElement> frame = activeWindowOf(raw(app));
        if (!frame)
            return true;
        const std::optional<QList<AXElement>> matches = focusedBelow(raw(*frame), rule);
        if (!matches) {
            const std::optional<AXElement> descended = descend ? focusedByDescent(*frame) : std::nullopt;
            if (descended)
                focused_ = descended;
            return !descended;
        }
        // Chromium keeps the page's element focused while its own address bar has focus: an
        // element outside web content wins, else the innermost one (the last).
        std::optional<AXElement> found;
        std::optional<AXElement> outsideWeb;
        for (const AXElement& match : *matches) {
            if (!insideWebContent(raw(match)))
                outsideWeb = match;
            found = match;
        }
        if (outsideWeb)
            found = outsideWeb;
        if (!found)
            found = focusedInEmbeddedTree(*frame, rule);
        if (found)
            focused_ = found;
        return !found;
    });
    g_object_unref(rule);
}

std::optional<AXElement> AtspiAccessibility::activeWindow()
{
    std::optional<AXElement> found;
    if (!initialised_)
        return found;
    forEachApplication([&](const AXElement& app) {
        if (answering(app.bus))
            found = activeWindowOf(raw(app));
        return !found;
    });
    return found;
}

bool AtspiAccessibility::isTrusted()
{
    // The switch is followed by its signal and costs no call.
    if (!initialised_ || !d->status.enabled())
        return false;
    // Whether the registry answers costs one: asked every few seconds (a registry that went away
    // also fails every other call meanwhile).
    if (registryChecked_.isValid() && registryChecked_.elapsed() < registryCheckMs)
        return registryAnswers_;
    registryChecked_.start();
    registryAnswers_ = false;
    AtspiAccessible* desktop = desktopRoot();
    if (!desktop)
        return false;
    Error error;
    atspi_accessible_get_child_count(desktop, error.out());
    g_object_unref(desktop);
    registryAnswers_ = !error;
    return registryAnswers_;
}

bool AtspiAccessibility::enableAccessibility()
{
    registryChecked_.invalidate();
    return d->status.setEnabled(true);
}

std::optional<AXElement> AtspiAccessibility::focusedElement()
{
    if (!initialised_)
        return std::nullopt;
    if (!focusSearched_)
        searchFocus(true);
    if (!focused_)
        return std::nullopt;
    const FocusCheck check = checkReportedFocus();
    if (check.focus || !check.stale)
        return check.focus;
    return focusedAfterStaleReport();
}

// The reported element while it has focus, or what it embeds that has. An application that does
// not answer keeps the focus it was last seen to have: it is only not asked for a while, and a
// focus it reported since is taken once it answers.
AtspiAccessibility::FocusCheck AtspiAccessibility::checkReportedFocus()
{
    const auto unconfirmed = [&]() -> FocusCheck {
        return {focused_ == confirmedFocus_ ? focused_ : std::nullopt};
    };
    if (!answering(focused_->bus))
        return unconfirmed();
    AtspiAccessible* accessible = raw(*focused_);
    if (DBusConnection* bus = applicationOf(accessible).bus) {
        // Asked directly, the check waits its time-out and no longer.
        const AtspiCalls::FocusedState state = AtspiCalls::focusedState(
            bus, focused_->bus.toUtf8(), focused_->path.toUtf8(), focusCheckTimeoutMs);
        if (state.unanswered) {
            markNotAnswering(focused_->bus);
            return unconfirmed();
        }
        if (state.focused.value_or(false)) {
            confirmedFocus_ = focused_;
            return {focused_};
        }
    }
    CallWatch watch(*this, focused_->bus);
    if (hasState(accessible, ATSPI_STATE_FOCUSED)) {
        confirmedFocus_ = focused_;
        return {focused_};
    }
    if (CallBudget::spent())
        return unconfirmed(); // no answer in time: not known to be gone
    // Gone: a later focus event brings the next one.
    if (!roleOf(accessible)) {
        focused_.reset();
        return {};
    }
    // When its window gets focus back, a WebKitGTK view reports it on the element that embeds
    // the page, which has no focused state: the focus is the page's focused element, looked
    // for on every call until it is found (the page's tree comes back a moment after the
    // report). An element found to embed nothing is not asked again.
    if (focused_ != embedsNothing_) {
        const std::optional<bool> embeds = embedsAnotherProcess(*focused_);
        if (embeds && !*embeds)
            embedsNothing_ = focused_;
        if (embeds.value_or(false)) {
            AtspiMatchRule* rule = focusedRule();
            const std::optional<AXElement> inner = focusedInEmbeddedTree(*focused_, rule);
            g_object_unref(rule);
            if (inner && hasState(raw(*inner), ATSPI_STATE_FOCUSED)) {
                focused_ = inner;
                confirmedFocus_ = focused_;
                return {focused_};
            }
            return {};
        }
    }
    return {std::nullopt, true};
}

// The last report named an element that is alive but no longer focused, and no report followed:
// one was missed or came out of order (activating Firefox's window can report a gain on the
// document after the field that keeps the focus). The focus is looked for at once, and again every
// few seconds while the report stays stale (nothing may have focus, and a search costs a query per
// program).
std::optional<AXElement> AtspiAccessibility::focusedAfterStaleReport()
{
    const bool newlyStale = focused_ != staleReport_;
    if (!newlyStale && staleFocusSearch_.isValid() && staleFocusSearch_.elapsed() < staleFocusSearchMs)
        return std::nullopt;
    staleFocusSearch_.start();
    staleReport_ = focused_;
    const std::optional<AXElement> reported = focused_;
    searchFocus(false);
    if (focused_ == reported || !focused_ || !answering(focused_->bus) ||
        !hasState(raw(*focused_), ATSPI_STATE_FOCUSED))
        return std::nullopt;
    confirmedFocus_ = focused_;
    return focused_;
}

// Elements of a bulk walk that libatspi never handed out are answered from the walk's reads only.
std::optional<AXValue> AtspiAccessibility::walkAttribute(const AXElement& element, AXAttribute attribute)
{
    switch (attribute) {
    case AXAttribute::Value:
    case AXAttribute::Title: // a text leaf's value is its name
        if (const std::optional<std::optional<QString>> known = d->walk.value(element); known && *known)
            return AXValue(**known);
        return std::nullopt;
    case AXAttribute::Position:
    case AXAttribute::Size: {
        const std::optional<std::optional<QRectF>> known = d->walk.frame(element);
        if (!known || !*known)
            return std::nullopt;
        return attribute == AXAttribute::Position ? AXValue((*known)->topLeft()) : AXValue((*known)->size());
    }
    case AXAttribute::Role:
    case AXAttribute::Parent:
    case AXAttribute::Children:
    case AXAttribute::Window:
    case AXAttribute::URL:
    case AXAttribute::FocusedWindow:
    case AXAttribute::NumberOfCharacters:
    case AXAttribute::PlaceholderValue:
    case AXAttribute::InsertionPointPosition:
    case AXAttribute::SelectedTextRange:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AXElement> AtspiAccessibility::reportedFocus()
{
    if (!initialised_ || !focusSearched_)
        return focusedElement();
    return focused_;
}

std::optional<AXValue> AtspiAccessibility::readAttribute(const AXElement& element, AXAttribute attribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!answering(element.bus))
        return std::nullopt;
    if (!accessible)
        return walkAttribute(element, attribute);
    CallWatch watch(*this, element.bus);
    if (const std::optional<TextRun> run = textRunOf(element))
        return runAttribute(element, *run, attribute);
    auto lift = [](auto&& value) -> std::optional<AXValue> {
        if (!value)
            return std::nullopt;
        return AXValue(*value);
    };
    switch (attribute) {
    case AXAttribute::Role: {
        const bool focus = focused_ && *focused_ == element;
        if (focus && focusedRole_ && focusedRole_->first == element)
            return AXValue(focusedRole_->second);
        const std::optional<QString> role = mappedRole(accessible);
        if (focus && role)
            focusedRole_ = std::pair{element, *role};
        return lift(role);
    }
    case AXAttribute::Value:
        if (const std::optional<std::optional<QString>> known = d->walk.value(element))
            return lift(*known);
        return lift(valueOf(accessible));
    case AXAttribute::Position:
    case AXAttribute::Size: {
        const std::optional<QRectF> extents = liveFrame(element);
        if (!extents)
            return std::nullopt;
        return attribute == AXAttribute::Position ? AXValue(extents->topLeft()) : AXValue(extents->size());
    }
    case AXAttribute::Parent:
        return lift(parentOf(accessible));
    case AXAttribute::Children: {
        std::optional<AXChildSlice> all =
            childSlice(element, std::nullopt, std::numeric_limits<qsizetype>::max());
        if (!all)
            return std::nullopt;
        return AXValue(std::move(all->children));
    }
    case AXAttribute::Window:
        return lift(windowOf(accessible));
    case AXAttribute::URL:
        return lift(urlOf(accessible));
    case AXAttribute::FocusedWindow:
        return lift(activeWindowOf(accessible));
    case AXAttribute::Title:
        return lift(nameOf(accessible));
    case AXAttribute::NumberOfCharacters:
        return lift(characterCount(accessible));
    case AXAttribute::PlaceholderValue:
        return lift(placeholderOf(accessible));
    case AXAttribute::InsertionPointPosition:
        return lift(caretPosition(accessible));
    case AXAttribute::SelectedTextRange:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AXChildSlice> AtspiAccessibility::childrenBefore(const AXElement& element,
                                                               std::optional<qsizetype> end, qsizetype count)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus) || textRunOf(element))
        return Accessibility::childrenBefore(element, end, count);
    CallWatch watch(*this, element.bus);
    return childSlice(element, end, count);
}

std::optional<AXChildSlice> AtspiAccessibility::childSlice(const AXElement& element,
                                                           std::optional<qsizetype> end, qsizetype count)
{
    AtspiAccessible* accessible = raw(element);
    // Gecko's texts are read as runs; what it draws inside a button is the button's label.
    const std::optional<AtspiRole> role = servedWithTextRuns(element) ? roleOf(accessible) : std::nullopt;
    if (role && servedByGecko(element) && childrenArePresentational(*role))
        return AXChildSlice{};
    if (role && foldsText(accessible, *role))
        return childrenWithRunsBefore(element, !servedByGecko(element), end, count);
    return AtspiElement::childrenBefore(accessible, end, count);
}

// Position and size with one extents call (a static text of the walk under way: none).
std::optional<QRectF> AtspiAccessibility::frame(const AXElement& element)
{
    if (!answering(element.bus))
        return std::nullopt;
    if (!raw(element)) {
        const std::optional<std::optional<QRectF>> known = d->walk.frame(element);
        return known ? *known : std::nullopt;
    }
    CallWatch watch(*this, element.bus);
    if (const std::optional<TextRun> run = textRunOf(element))
        return runFrame(element, *run);
    return liveFrame(element);
}

std::optional<QRectF> AtspiAccessibility::liveFrame(const AXElement& element)
{
    if (const std::optional<std::optional<QRectF>> known = d->walk.frame(element))
        return *known;
    return extentsOf(raw(element));
}

bool AtspiAccessibility::isSettable(const AXElement& element, AXAttribute attribute)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus) || textRunOf(element))
        return false;
    CallWatch watch(*this, element.bus);
    switch (attribute) {
    case AXAttribute::Value:
    case AXAttribute::SelectedTextRange:
        return isEditable(accessible);
    case AXAttribute::Role:
    case AXAttribute::Parent:
    case AXAttribute::Children:
    case AXAttribute::Position:
    case AXAttribute::Size:
    case AXAttribute::Window:
    case AXAttribute::URL:
    case AXAttribute::FocusedWindow:
    case AXAttribute::Title:
    case AXAttribute::NumberOfCharacters:
    case AXAttribute::PlaceholderValue:
    case AXAttribute::InsertionPointPosition:
        return false;
    }
    return false;
}

namespace {

bool writeText(AtspiAccessible* accessible, const AXValue& value)
{
    const QString* text = std::get_if<QString>(&value);
    AtspiEditableText* editable = text ? atspi_accessible_get_editable_text_iface(accessible) : nullptr;
    if (!editable)
        return false;
    Error error;
    const bool written =
        atspi_editable_text_set_text_contents(editable, text->toUtf8().constData(), error.out());
    g_object_unref(editable);
    return written && !error;
}

bool placeCaret(AtspiAccessible* accessible, const AXValue& value)
{
    const AXTextRange* range = std::get_if<AXTextRange>(&value);
    AtspiText* textIface = range ? atspi_accessible_get_text_iface(accessible) : nullptr;
    if (!textIface)
        return false;
    // The range counts UTF-16 units; AT-SPI offsets count code points.
    const QString current = wholeText(accessible).value_or(QString());
    const auto offset = gint(current.left(qsizetype(range->location)).toUcs4().size());
    Error error;
    const bool moved = atspi_text_set_caret_offset(textIface, offset, error.out());
    g_object_unref(textIface);
    return moved && !error;
}

} // namespace

bool AtspiAccessibility::writeAttribute(const AXElement& element, AXAttribute attribute, const AXValue& value)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus) || textRunOf(element))
        return false;
    CallWatch watch(*this, element.bus);
    switch (attribute) {
    case AXAttribute::Value:
        return writeText(accessible, value);
    case AXAttribute::SelectedTextRange:
        return placeCaret(accessible, value);
    case AXAttribute::Role:
    case AXAttribute::Parent:
    case AXAttribute::Children:
    case AXAttribute::Position:
    case AXAttribute::Size:
    case AXAttribute::Window:
    case AXAttribute::URL:
    case AXAttribute::FocusedWindow:
    case AXAttribute::Title:
    case AXAttribute::NumberOfCharacters:
    case AXAttribute::PlaceholderValue:
    case AXAttribute::InsertionPointPosition:
        return false;
    }
    return false;
}

qint32 AtspiAccessibility::pid(const AXElement& element)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible)
        return 0;
    // Bus names are unique for the life of a connection, so the answer never changes.
    if (const auto known = pidByBus_.constFind(element.bus); known != pidByBus_.constEnd())
        return *known;
    // Content that another process serves into an application's window (a WebKitGTK page) is
    // that application's: its application is the one the tree leads up to.
    AtspiAccessible* application = atspi_accessible_get_application(accessible, nullptr);
    Error error;
    const guint pid = atspi_accessible_get_process_id(application ? application : accessible, error.out());
    if (application)
        g_object_unref(application);
    if (error)
        return 0;
    pidByBus_.insert(element.bus, qint32(pid));
    return qint32(pid);
}

std::optional<AXElement> AtspiAccessibility::applicationElement(qint32 pid)
{
    if (!initialised_ || pid <= 0)
        return std::nullopt;
    std::optional<AXElement> found;
    forEachApplication([&](const AXElement& app) {
        if (this->pid(app) == pid)
            found = app;
        return !found;
    });
    return found;
}

std::optional<QList<AXWalkNode>>
AtspiAccessibility::beginTreeRead(const AXElement& root, const AXElement& skipped, int maxNodes, int maxDepth)
{
    // Gecko's text runs are in the bulk read's picture of the tree, WebKitGTK's (lines) are not.
    if (!raw(root) || !answering(root.bus))
        return std::nullopt;
    const bool gecko = servedByGecko(root);
    if (!gecko && servedWithTextRuns(root))
        return std::nullopt;
    // A bulk read may take longer than one call; only a call that got no answer counts.
    std::optional<QList<AXWalkNode>> order = d->walk.read(raw(root), skipped.path, maxNodes, maxDepth, gecko);
    if (d->walk.stalled())
        markNotAnswering(root.bus);
    return order;
}

bool AtspiAccessibility::servedByGecko(const AXElement& element)
{
    if (const auto known = geckoByBus_.constFind(element.bus); known != geckoByBus_.constEnd())
        return *known;
    const bool gecko = isGecko(raw(element));
    geckoByBus_.insert(element.bus, gecko);
    return gecko;
}

bool AtspiAccessibility::servedByQt(const AXElement& element)
{
    if (const auto known = qtByBus_.constFind(element.bus); known != qtByBus_.constEnd())
        return *known;
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus))
        return false;
    CallWatch watch(*this, element.bus);
    // The application answers for its toolkit; Qt's page elements answer nothing.
    Error appError;
    AtspiAccessible* application = atspi_accessible_get_application(accessible, appError.out());
    if (!application)
        return false;
    Error error;
    const QString toolkit = takeString(atspi_accessible_get_toolkit_name(application, error.out()));
    g_object_unref(application);
    if (error)
        return false;
    const bool qt = toolkit == QStringLiteral("Qt");
    qtByBus_.insert(element.bus, qt);
    return qt;
}

bool AtspiAccessibility::servedWithTextRuns(const AXElement& element)
{
    if (const auto known = textRunsByBus_.constFind(element.bus); known != textRunsByBus_.constEnd())
        return *known;
    const bool runs = servedByGecko(element) || isWebKit(raw(element));
    textRunsByBus_.insert(element.bus, runs);
    return runs;
}

void AtspiAccessibility::prefetchAttributes(const QList<AXElement>& elements, AXAttributes attributes)
{
    if (elements.isEmpty() || !answering(elements.constFirst().bus))
        return;
    d->walk.prefetch(elements, attributes);
    if (d->walk.stalled())
        markNotAnswering(elements.constFirst().bus);
}

std::optional<QList<AXWalkNode>> AtspiAccessibility::continueTreeRead()
{
    const QString bus = d->walk.busName();
    if (!answering(bus))
        return std::nullopt;
    std::optional<QList<AXWalkNode>> part = d->walk.more();
    if (d->walk.stalled())
        markNotAnswering(bus);
    return part;
}

std::optional<quint64> AtspiAccessibility::treeReadGeneration()
{
    return d->walk.generation();
}

void AtspiAccessibility::endTreeRead()
{
    d->walk.endWalk();
}

std::optional<quint64> AtspiAccessibility::changeCount(const AXElement& element, const AXElement& leftOut)
{
    // An event received but not yet dispatched is not counted yet.
    if (!initialised_ || !answering(element.bus) || !AtspiCalls::eventsDispatched(atspi_get_a11y_bus()))
        return std::nullopt;
    // A source whose parents cannot be read counts as outside.
    CallWatch watch(*this, element.bus);
    return d->changesByBus[element.bus].countOutside(
        leftOut, [](const AXElement& of) { return raw(of) ? parentOf(raw(of)) : std::nullopt; });
}

void AtspiAccessibility::forgetTreeReads()
{
    d->walk.clear();
}

std::array<int, 3> AtspiAccessibility::treeReadCounts() const
{
    const AtspiTreeReader::Counts counts = d->walk.counts();
    return {counts.whole, counts.updated, counts.kept};
}
