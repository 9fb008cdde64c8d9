#include "platform/atspi/AtspiAccessibility.h"

#include "platform/atspi/AtspiTreeReader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atspi/atspi.h>

namespace {

// Owns a GError until the end of the scope.
struct Error {
    GError* error = nullptr;
    ~Error()
    {
        if (error)
            g_error_free(error);
    }
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

QString takeString(gchar* text)
{
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

AtspiAccessible* raw(const AXElement& element)
{
    return static_cast<AtspiAccessible*>(element.handle.get());
}

// Takes ownership of one reference.
std::optional<AXElement> wrap(AtspiAccessible* accessible)
{
    if (!accessible)
        return std::nullopt;
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    AXElement element;
    element.bus = object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString();
    element.path = object->path ? QString::fromUtf8(object->path) : QString();
    element.handle = std::shared_ptr<void>(accessible, [](void* pointer) { g_object_unref(pointer); });
    return element;
}

std::optional<AXElement> wrapCopy(AtspiAccessible* accessible)
{
    if (!accessible)
        return std::nullopt;
    g_object_ref(accessible);
    return wrap(accessible);
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states)
        return false;
    const bool contains = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return contains;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* accessible)
{
    Error error;
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error || role == ATSPI_ROLE_INVALID)
        return std::nullopt;
    return role;
}

QString objectAttribute(AtspiAccessible* accessible, const char* name)
{
    Error error;
    GHashTable* attributes = atspi_accessible_get_attributes(accessible, error.out());
    if (!attributes)
        return {};
    const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, name));
    QString result = value ? QString::fromUtf8(value) : QString();
    g_hash_table_unref(attributes);
    return result;
}

bool isWindowRole(AtspiRole role)
{
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// The role names the rest of the program compares against; unmapped roles keep AT-SPI's name.
std::optional<QString> mappedRole(AtspiAccessible* accessible)
{
    const std::optional<AtspiRole> role = roleOf(accessible);
    if (!role)
        return std::nullopt;
    switch (*role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return QStringLiteral("AXSecureTextField");
    case ATSPI_ROLE_ENTRY: {
        if (hasState(accessible, ATSPI_STATE_MULTI_LINE))
            return QStringLiteral("AXTextArea");
        if (objectAttribute(accessible, "xml-roles") == QStringLiteral("searchbox")
            || objectAttribute(accessible, "text-input-type") == QStringLiteral("search"))
            return QStringLiteral("AXSearchField");
        return QStringLiteral("AXTextField");
    }
    case ATSPI_ROLE_TEXT:
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PARAGRAPH:
        if (hasState(accessible, ATSPI_STATE_EDITABLE))
            return QStringLiteral("AXTextArea");
        break;
    case ATSPI_ROLE_COMBO_BOX:
        return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_DOCUMENT_WEB:
        return QStringLiteral("AXWebArea");
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_LABEL:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return QStringLiteral("AXWindow");
    default:
        break;
    }
    return takeString(atspi_role_get_name(*role));
}

std::optional<QString> nameOf(AtspiAccessible* accessible)
{
    Error error;
    gchar* name = atspi_accessible_get_name(accessible, error.out());
    if (error) {
        g_free(name);
        return std::nullopt;
    }
    return takeString(name);
}

std::optional<QString> wholeText(AtspiAccessible* accessible)
{
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text)
        return std::nullopt;
    Error countError;
    const gint count = atspi_text_get_character_count(text, countError.out());
    std::optional<QString> result;
    if (!countError && count >= 0) {
        // An explicit end: Gecko answers '' for -1.
        Error error;
        gchar* chars = atspi_text_get_text(text, 0, count, error.out());
        if (!error)
            result = takeString(chars);
        else
            g_free(chars);
    }
    g_object_unref(text);
    return result;
}

std::optional<QString> valueOf(AtspiAccessible* accessible)
{
    const std::optional<AtspiRole> role = roleOf(accessible);
    if (!role)
        return std::nullopt;
    if (*role == ATSPI_ROLE_STATIC || *role == ATSPI_ROLE_LABEL)
        return nameOf(accessible);
    return wholeText(accessible);
}

std::optional<QRectF> extentsOf(AtspiAccessible* accessible)
{
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (!component)
        return std::nullopt;
    Error error;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error.out());
    g_object_unref(component);
    if (error || !rect) {
        g_free(rect);
        return std::nullopt;
    }
    const QRectF result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    // Firefox answers -1 for a moment after a focus change.
    if (result.width() < 0 || result.height() < 0)
        return std::nullopt;
    return result;
}

std::optional<AXElement> parentOf(AtspiAccessible* accessible)
{
    Error error;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, error.out());
    if (error) {
        if (parent)
            g_object_unref(parent);
        return std::nullopt;
    }
    return wrap(parent);
}

std::optional<QList<AXElement>> childrenOf(AtspiAccessible* accessible)
{
    Error error;
    const gint count = atspi_accessible_get_child_count(accessible, error.out());
    if (error || count < 0)
        return std::nullopt;
    QList<AXElement> children;
    children.reserve(count);
    for (gint i = 0; i < count; ++i) {
        Error childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, childError.out());
        if (childError) {
            if (child)
                g_object_unref(child);
            continue;
        }
        if (std::optional<AXElement> element = wrap(child))
            children.append(*element);
    }
    return children;
}

std::optional<AXElement> windowOf(AtspiAccessible* accessible)
{
    std::optional<AXElement> current = parentOf(accessible);
    for (int i = 0; current && i < 64; ++i) {
        const std::optional<AtspiRole> role = roleOf(raw(*current));
        if (role && isWindowRole(*role))
            return current;
        current = parentOf(raw(*current));
    }
    return std::nullopt;
}

bool insideWebContent(AtspiAccessible* accessible)
{
    std::optional<AXElement> current = parentOf(accessible);
    for (int i = 0; current && i < 64; ++i) {
        if (roleOf(raw(*current)) == ATSPI_ROLE_DOCUMENT_WEB)
            return true;
        current = parentOf(raw(*current));
    }
    return false;
}

std::optional<QUrl> urlOf(AtspiAccessible* accessible)
{
    AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
    if (!document)
        return std::nullopt;
    std::optional<QUrl> url;
    // Chromium names it "URI", Firefox "DocURL".
    for (const char* key : {"URI", "DocURL"}) {
        Error error;
        const QString value =
            takeString(atspi_document_get_document_attribute_value(document, const_cast<gchar*>(key), error.out()));
        if (!error && !value.isEmpty()) {
            url = QUrl(value);
            break;
        }
    }
    g_object_unref(document);
    return url;
}

std::optional<AXElement> activeWindowOf(AtspiAccessible* application)
{
    const std::optional<QList<AXElement>> windows = childrenOf(application);
    if (!windows)
        return std::nullopt;
    for (const AXElement& window : *windows) {
        if (hasState(raw(window), ATSPI_STATE_ACTIVE))
            return window;
    }
    return std::nullopt;
}

std::optional<QString> placeholderOf(AtspiAccessible* accessible)
{
    for (const char* key : {"placeholder-text", "placeholder"}) {
        const QString value = objectAttribute(accessible, key);
        if (!value.isEmpty())
            return value;
    }
    if (objectAttribute(accessible, "name-from") == QStringLiteral("placeholder"))
        return nameOf(accessible);
    return std::nullopt;
}

std::optional<double> characterCount(AtspiAccessible* accessible)
{
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text)
        return std::nullopt;
    Error error;
    const gint count = atspi_text_get_character_count(text, error.out());
    g_object_unref(text);
    if (error || count < 0)
        return std::nullopt;
    return double(count);
}

bool isEditable(AtspiAccessible* accessible)
{
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
    if (!editable)
        return false;
    g_object_unref(editable);
    return hasState(accessible, ATSPI_STATE_EDITABLE);
}

// ---- Firefox's text runs ------------------------------------------------------------------------
// Gecko folds the text of an element into the element itself (children appear in it as U+FFFC)
// and has no static-text leaves, so each run of text between children is shown as a child of
// role "AXStaticText" of its own, placed by its range extents. Its path is the element's path
// with "#run:START-END" (character offsets) appended; its handle is the element's.

const QString runMarker = QStringLiteral("#run:");
const char32_t embeddedObject = 0xFFFC;

struct TextRun {
    int start = 0;
    int end = 0;
};

std::optional<TextRun> textRunOf(const AXElement& element)
{
    const qsizetype at = element.path.lastIndexOf(runMarker);
    if (at < 0)
        return std::nullopt;
    const QStringList offsets = element.path.mid(at + runMarker.size()).split(QLatin1Char('-'));
    if (offsets.size() != 2)
        return std::nullopt;
    return TextRun{offsets[0].toInt(), offsets[1].toInt()};
}

bool isGecko(AtspiAccessible* accessible)
{
    Error error;
    const QString toolkit = takeString(atspi_accessible_get_toolkit_name(accessible, error.out()));
    return toolkit == QStringLiteral("Gecko");
}

// Whether Gecko folds text into this element: it has text and hypertext, is no field and no
// text leaf of its own.
bool foldsText(AtspiAccessible* accessible)
{
    const std::optional<AtspiRole> role = roleOf(accessible);
    if (!role || *role == ATSPI_ROLE_STATIC || *role == ATSPI_ROLE_LABEL || *role == ATSPI_ROLE_ENTRY
        || *role == ATSPI_ROLE_PASSWORD_TEXT || hasState(accessible, ATSPI_STATE_EDITABLE))
        return false;
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(accessible);
    if (!hypertext)
        return false;
    g_object_unref(hypertext);
    return true;
}

AXElement runElement(const AXElement& host, int start, int end)
{
    AXElement run = host;
    run.path = host.path + runMarker + QString::number(start) + QLatin1Char('-') + QString::number(end);
    return run;
}

// The element's children with its text runs between them, in text order.
std::optional<QList<AXElement>> childrenWithRuns(const AXElement& host)
{
    AtspiAccessible* accessible = raw(host);
    const std::optional<QList<AXElement>> real = childrenOf(accessible);
    if (!real)
        return std::nullopt;
    const std::optional<QString> text = wholeText(accessible);
    if (!text)
        return real;
    QList<AXElement> children;
    qsizetype nextChild = 0;
    int runStart = -1;
    int offset = 0;
    const QList<uint> characters = text->toUcs4();
    for (const uint character : characters) {
        if (character == embeddedObject) {
            if (runStart >= 0)
                children.append(runElement(host, runStart, offset));
            runStart = -1;
            if (nextChild < real->size())
                children.append(real->at(nextChild++));
        } else if (runStart < 0) {
            runStart = offset;
        }
        ++offset;
    }
    if (runStart >= 0)
        children.append(runElement(host, runStart, offset));
    while (nextChild < real->size())
        children.append(real->at(nextChild++));
    return children;
}

std::optional<QString> runText(AtspiAccessible* host, const TextRun& run)
{
    AtspiText* text = atspi_accessible_get_text_iface(host);
    if (!text)
        return std::nullopt;
    Error error;
    gchar* chars = atspi_text_get_text(text, run.start, run.end, error.out());
    g_object_unref(text);
    if (error) {
        g_free(chars);
        return std::nullopt;
    }
    return takeString(chars);
}

std::optional<QRectF> runExtents(AtspiAccessible* host, const TextRun& run)
{
    AtspiText* text = atspi_accessible_get_text_iface(host);
    if (!text)
        return std::nullopt;
    Error error;
    AtspiRect* rect = atspi_text_get_range_extents(text, run.start, run.end, ATSPI_COORD_TYPE_SCREEN, error.out());
    g_object_unref(text);
    if (error || !rect) {
        g_free(rect);
        return std::nullopt;
    }
    const QRectF result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    if (result.width() < 0 || result.height() < 0)
        return std::nullopt;
    return result;
}

std::optional<AXValue> runAttribute(const AXElement& element, const TextRun& run, const QString& name)
{
    AtspiAccessible* host = raw(element);
    if (name == QStringLiteral("AXRole"))
        return AXValue(QStringLiteral("AXStaticText"));
    if (name == QStringLiteral("AXValue")) {
        if (std::optional<QString> text = runText(host, run))
            return AXValue(*text);
        return std::nullopt;
    }
    if (name == QStringLiteral("AXPosition") || name == QStringLiteral("AXSize")) {
        const std::optional<QRectF> extents = runExtents(host, run);
        if (!extents)
            return std::nullopt;
        return name == QStringLiteral("AXPosition") ? AXValue(extents->topLeft()) : AXValue(extents->size());
    }
    if (name == QStringLiteral("AXParent")) {
        AXElement parent = element;
        parent.path = element.path.left(element.path.lastIndexOf(runMarker));
        return AXValue(parent);
    }
    if (name == QStringLiteral("AXChildren"))
        return AXValue(QList<AXElement>());
    if (name == QStringLiteral("AXWindow")) {
        if (std::optional<AXElement> window = windowOf(host))
            return AXValue(*window);
    }
    return std::nullopt;
}

AtspiAccessible* desktopRoot()
{
    return atspi_get_desktop(0); // a new reference
}

template <typename Visit>
void forEachApplication(Visit visit)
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

QDBusMessage a11yBusCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
}

} // namespace

struct AtspiAccessibility::Private {
    AtspiEventListener* focusListener = nullptr;
    QPointer<QMessageBox> trustDialog;
    // The extents read for "AXPosition", kept for the "AXSize" read that follows it at once.
    AXElement extentsOf;
    std::optional<QRectF> extents;
    // The static texts of the walk under way, read in bulk.
    AtspiTreeReader walk{AtspiAccessibility::callTimeoutMs};
};

namespace {

void focusChanged(AtspiEvent* event, void* self)
{
    static_cast<AtspiAccessibility*>(self)->handleFocusEvent(event->source, event->detail1);
    g_boxed_free(atspi_event_get_type(), event);
}

} // namespace

// Times the calls of one public operation to one application; one that took as long as the
// time-out marks the application as not answering for a while.
class CallWatch {
public:
    CallWatch(AtspiAccessibility& owner, const QString& bus) : owner_(owner), bus_(bus), started_(owner.clock_.elapsed()) {}
    ~CallWatch()
    {
        const qint64 now = owner_.clock_.elapsed();
        if (now - started_ >= AtspiAccessibility::callTimeoutMs * 9 / 10)
            owner_.quietUntil_.insert(bus_, now + AtspiAccessibility::quietPeriodMs);
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    AtspiAccessibility& owner_;
    QString bus_;
    qint64 started_;
};

bool AtspiAccessibility::answering(const QString& bus) const
{
    const auto quiet = quietUntil_.constFind(bus);
    return quiet == quietUntil_.constEnd() || clock_.elapsed() >= *quiet;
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
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (d->focusListener) {
        Error error;
        atspi_event_listener_deregister(d->focusListener, "object:state-changed:focused", error.out());
        g_object_unref(d->focusListener);
    }
    delete d->trustDialog;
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
    focusSearched_ = true;
}

void AtspiAccessibility::searchFocus()
{
    focusSearched_ = true;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                FALSE);
    g_object_unref(states);
    forEachApplication([&](const AXElement& app) {
        // Chromium keeps hidden frames whose documents claim focus too: only the active frame counts.
        const std::optional<AXElement> frame = activeWindowOf(raw(app));
        if (!frame)
            return true;
        AtspiCollection* collection = atspi_accessible_get_collection_iface(raw(*frame));
        if (!collection)
            return true;
        Error error;
        GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE,
                                                       error.out());
        g_object_unref(collection);
        if (!matches)
            return true;
        // Chromium keeps the page's element focused while its own address bar has focus: an
        // element outside web content wins, else the innermost one (the last).
        std::optional<AXElement> found;
        std::optional<AXElement> outsideWeb;
        for (guint i = 0; i < matches->len; ++i) {
            std::optional<AXElement> match = wrap(g_array_index(matches, AtspiAccessible*, i));
            if (!insideWebContent(raw(*match)))
                outsideWeb = match;
            found = match;
        }
        g_array_free(matches, TRUE);
        if (outsideWeb)
            found = outsideWeb;
        if (found)
            focused_ = found;
        return !found;
    });
    g_object_unref(rule);
}

bool AtspiAccessibility::isTrusted()
{
    if (trustChecked_.isValid() && trustChecked_.elapsed() < 1000)
        return trusted_;
    trustChecked_.start();
    trusted_ = false;
    if (!initialised_ || !accessibilityEnabled())
        return false;
    AtspiAccessible* desktop = desktopRoot();
    if (!desktop)
        return false;
    Error error;
    atspi_accessible_get_child_count(desktop, error.out());
    g_object_unref(desktop);
    trusted_ = !error;
    return trusted_;
}

bool AtspiAccessibility::accessibilityEnabled()
{
    QDBusMessage call = a11yBusCall(QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiAccessibility::setAccessibilityEnabled(bool enabled)
{
    QDBusMessage call = a11yBusCall(QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void AtspiAccessibility::requestTrust()
{
    if (d->trustDialog)
        return;
    auto* dialog = new QMessageBox(QMessageBox::Information, QStringLiteral("Scrivlo needs accessibility"),
                                   QStringLiteral("Scrivlo reads the message box you type in and the conversation "
                                                  "around it through the desktop's accessibility interface, which "
                                                  "is switched off.\n\nEnable it now? Applications started "
                                                  "afterwards take part; Chromium and Chrome also need the option "
                                                  "--force-renderer-accessibility."));
    QPushButton* enable = dialog->addButton(QStringLiteral("Enable"), QMessageBox::AcceptRole);
    dialog->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(enable, &QPushButton::clicked, dialog, [this] {
        setAccessibilityEnabled(true);
        trustChecked_.invalidate();
    });
    d->trustDialog = dialog;
    dialog->open(); // not exec(): no nested event loop
}

std::optional<AXElement> AtspiAccessibility::focusedElement()
{
    if (!initialised_)
        return std::nullopt;
    if (!focusSearched_)
        searchFocus();
    if (!focused_ || !answering(focused_->bus))
        return std::nullopt;
    CallWatch watch(*this, focused_->bus);
    AtspiAccessible* accessible = raw(*focused_);
    if (!hasState(accessible, ATSPI_STATE_FOCUSED)) {
        // Gone or no longer focused; a later focus event brings the next one.
        if (!roleOf(accessible))
            focused_.reset();
        return std::nullopt;
    }
    return focused_;
}

std::optional<AXValue> AtspiAccessibility::copyAttribute(const AXElement& element, const QString& name)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus))
        return std::nullopt;
    CallWatch watch(*this, element.bus);
    if (const std::optional<TextRun> run = textRunOf(element))
        return runAttribute(element, *run, name);
    auto lift = [](auto&& value) -> std::optional<AXValue> {
        if (!value)
            return std::nullopt;
        return AXValue(*value);
    };
    if (name == QStringLiteral("AXRole"))
        return lift(mappedRole(accessible));
    if (name == QStringLiteral("AXValue")) {
        if (const std::optional<std::optional<QString>> known = d->walk.value(element))
            return lift(*known);
        return lift(valueOf(accessible));
    }
    if (name == QStringLiteral("AXPosition") || name == QStringLiteral("AXSize")) {
        // Both come from one extents call: position is read first, size right after it.
        std::optional<QRectF> extents;
        if (const std::optional<std::optional<QRectF>> known = d->walk.frame(element))
            extents = *known;
        else if (name == QStringLiteral("AXSize") && d->extents && d->extentsOf == element)
            extents = d->extents;
        else
            extents = extentsOf(accessible);
        d->extentsOf = name == QStringLiteral("AXPosition") ? element : AXElement{};
        d->extents = name == QStringLiteral("AXPosition") ? extents : std::nullopt;
        if (!extents)
            return std::nullopt;
        if (name == QStringLiteral("AXPosition"))
            return AXValue(extents->topLeft());
        return AXValue(extents->size());
    }
    if (name == QStringLiteral("AXParent"))
        return lift(parentOf(accessible));
    if (name == QStringLiteral("AXChildren")) {
        if (foldsTextRuns(element))
            return lift(childrenWithRuns(element));
        return lift(childrenOf(accessible));
    }
    if (name == QStringLiteral("AXWindow"))
        return lift(windowOf(accessible));
    if (name == QStringLiteral("AXURL"))
        return lift(urlOf(accessible));
    if (name == QStringLiteral("AXFocusedWindow"))
        return lift(activeWindowOf(accessible));
    if (name == QStringLiteral("AXTitle"))
        return lift(nameOf(accessible));
    if (name == QStringLiteral("AXNumberOfCharacters"))
        return lift(characterCount(accessible));
    if (name == QStringLiteral("AXPlaceholderValue"))
        return lift(placeholderOf(accessible));
    return std::nullopt;
}

bool AtspiAccessibility::isAttributeSettable(const AXElement& element, const QString& name)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus) || textRunOf(element))
        return false;
    CallWatch watch(*this, element.bus);
    if (name == QStringLiteral("AXValue") || name == QStringLiteral("AXSelectedTextRange"))
        return isEditable(accessible);
    return false;
}

bool AtspiAccessibility::setAttribute(const AXElement& element, const QString& name, const AXValue& value)
{
    AtspiAccessible* accessible = raw(element);
    if (!accessible || !answering(element.bus) || textRunOf(element))
        return false;
    CallWatch watch(*this, element.bus);
    if (name == QStringLiteral("AXValue")) {
        const QString* text = std::get_if<QString>(&value);
        AtspiEditableText* editable = text ? atspi_accessible_get_editable_text_iface(accessible) : nullptr;
        if (!editable)
            return false;
        Error error;
        const bool written = atspi_editable_text_set_text_contents(editable, text->toUtf8().constData(), error.out());
        g_object_unref(editable);
        return written && !error;
    }
    if (name == QStringLiteral("AXSelectedTextRange")) {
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
    Error error;
    const guint pid = atspi_accessible_get_process_id(accessible, error.out());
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

std::optional<QList<AXWalkNode>> AtspiAccessibility::beginTreeRead(const AXElement& root, int maxNodes, int maxDepth)
{
    // Firefox's text runs are not in the bulk read's picture of the tree.
    if (!raw(root) || !answering(root.bus) || geckoBus(root))
        return std::nullopt;
    CallWatch watch(*this, root.bus);
    return d->walk.read(raw(root), maxNodes, maxDepth);
}

bool AtspiAccessibility::geckoBus(const AXElement& element)
{
    if (const auto known = geckoByBus_.constFind(element.bus); known != geckoByBus_.constEnd())
        return *known;
    const bool gecko = isGecko(raw(element));
    geckoByBus_.insert(element.bus, gecko);
    return gecko;
}

bool AtspiAccessibility::foldsTextRuns(const AXElement& element)
{
    return geckoBus(element) && foldsText(raw(element));
}

void AtspiAccessibility::prefetch(const QList<AXElement>& elements, const QStringList& attributes)
{
    if (elements.isEmpty() || !answering(elements.constFirst().bus))
        return;
    CallWatch watch(*this, elements.constFirst().bus);
    d->walk.prefetch(elements, attributes);
}

void AtspiAccessibility::endTreeRead()
{
    d->walk.clear();
}
