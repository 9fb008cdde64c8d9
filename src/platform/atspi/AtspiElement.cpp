#include "platform/atspi/AtspiElement.h"

#include <QHash>

#include <dbus/dbus.h>

#include <algorithm>
#include <limits>

namespace AtspiElement {

namespace {
thread_local const CallBudget* currentBudget = nullptr;
}

CallBudget::CallBudget(int milliseconds) : milliseconds_(milliseconds), outer_(currentBudget)
{
    timer_.start();
    currentBudget = this;
}

CallBudget::~CallBudget()
{
    currentBudget = outer_;
}

// A call that waited for the time-out is what uses a budget up; a tenth is left for the work around it.
bool CallBudget::used() const
{
    return timer_.elapsed() >= milliseconds_ * 9 / 10;
}

bool CallBudget::spent()
{
    return currentBudget && currentBudget->used();
}

QString takeString(gchar* text)
{
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

std::optional<QRectF> takeExtents(AtspiRect* rect, const Error& error)
{
    if (error || !rect) {
        g_free(rect);
        return std::nullopt;
    }
    const std::optional<QRectF> result = placeOf(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return result;
}

std::optional<QRectF> placeOf(double x, double y, double width, double height)
{
    const QRectF place(x, y, width, height);
    if (width < 0 || height < 0 || place == QRectF())
        return std::nullopt;
    return place;
}

AtspiAccessible* raw(const AXElement& element)
{
    return static_cast<AtspiAccessible*>(element.handle.get());
}

QString pathOf(AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    return object->path ? QString::fromUtf8(object->path) : QString();
}

Application applicationOf(const AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<const AtspiObject*>(accessible);
    if (!object || !object->app)
        return {};
    return {object->app->bus, object->app->bus_name};
}

namespace {

// The unique name of a connection. A reference into another process may name it by a well-known
// name (WebKitGTK's web process, reached down from its view's window), while events and the
// process's own answers carry the unique one: elements compare by the unique name. Main thread.
QString uniqueBusName(const char* name)
{
    if (!name || name[0] == ':')
        return name ? QString::fromUtf8(name) : QString();
    static QHash<QByteArray, QString> owners;
    const QByteArray wellKnown(name);
    if (const auto known = owners.constFind(wellKnown); known != owners.constEnd())
        return *known;
    QString unique = QString::fromUtf8(name);
    DBusConnection* bus = atspi_get_a11y_bus();
    DBusMessage* message = bus ? dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "GetNameOwner")
                               : nullptr;
    if (!message)
        return unique;
    const char* argument = wellKnown.constData();
    dbus_message_append_args(message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, 1000, nullptr);
    dbus_message_unref(message);
    if (!reply)
        return unique; // asked again next time
    const char* owner = nullptr;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner)
        unique = QString::fromUtf8(owner);
    dbus_message_unref(reply);
    owners.insert(wellKnown, unique);
    return unique;
}

} // namespace

std::optional<AXElement> wrap(AtspiAccessible* accessible)
{
    if (!accessible)
        return std::nullopt;
    const auto* object = reinterpret_cast<AtspiObject*>(accessible);
    AXElement element;
    element.bus = object->app ? uniqueBusName(object->app->bus_name) : QString();
    element.path = pathOf(accessible);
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
    if (CallBudget::spent())
        return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states)
        return false;
    const bool contains = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return contains;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
    Error error;
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error || role == ATSPI_ROLE_INVALID)
        return std::nullopt;
    return role;
}

QString objectAttribute(AtspiAccessible* accessible, const char* name)
{
    if (CallBudget::spent())
        return {};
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

bool isStaticTextRole(AtspiRole role)
{
    return role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_LABEL;
}

AXWalkRole walkRoleOf(AtspiRole role)
{
    if (isStaticTextRole(role))
        return AXWalkRole::staticText;
    switch (role) {
    case ATSPI_ROLE_IMAGE:
        return AXWalkRole::image;
    case ATSPI_ROLE_LINK:
        return AXWalkRole::link;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return AXWalkRole::button;
    default:
        return AXWalkRole::other;
    }
}

const QString staticTextRoleName = QStringLiteral("AXStaticText");

// The role names the rest of the program compares against; unmapped roles keep AT-SPI's name.
std::optional<QString> mappedRole(AtspiAccessible* accessible)
{
    const std::optional<AtspiRole> role = roleOf(accessible);
    if (!role)
        return std::nullopt;
    if (isStaticTextRole(*role))
        return staticTextRoleName;
    if (isWindowRole(*role))
        return QStringLiteral("AXWindow");
    switch (*role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return QStringLiteral("AXSecureTextField");
    case ATSPI_ROLE_ENTRY: {
        if (hasState(accessible, ATSPI_STATE_MULTI_LINE))
            return QStringLiteral("AXTextArea");
        if (objectAttribute(accessible, "xml-roles") == QStringLiteral("searchbox") ||
            objectAttribute(accessible, "text-input-type") == QStringLiteral("search"))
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
    default:
        break;
    }
    return takeString(atspi_role_get_name(*role));
}

std::optional<QString> nameOf(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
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
    if (CallBudget::spent())
        return std::nullopt;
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

namespace {

const char32_t embeddedObject = 0xFFFC;
const gint drawnChildrenLooked = 8;

// Children of an editable field that the user cannot edit were drawn by the page (Chromium shows a
// CSS placeholder so): a field that holds only such children holds nothing the user wrote.
bool holdsOnlyDrawnChildren(AtspiAccessible* field)
{
    Error error;
    const gint count = atspi_accessible_get_child_count(field, error.out());
    if (error || count <= 0 || count > drawnChildrenLooked)
        return false;
    for (gint i = 0; i < count; ++i) {
        Error childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(field, i, childError.out());
        if (!child)
            return false;
        const bool editable = hasState(child, ATSPI_STATE_EDITABLE);
        g_object_unref(child);
        if (editable || CallBudget::spent())
            return false;
    }
    return true;
}

// Whether the run of text around `offset` was generated by the page (Gecko marks CSS content so);
// [start, end) is the run.
bool generatedRunAt(AtspiText* text, gint offset, gint& start, gint& end)
{
    Error error;
    GHashTable* attributes = atspi_text_get_attribute_run(text, offset, FALSE, &start, &end, error.out());
    if (!attributes)
        return false;
    const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "auto-generated"));
    const bool generated = !error && value && g_strcmp0(value, "true") == 0 && start < end;
    g_hash_table_unref(attributes);
    return generated;
}

// The text without what CSS generated before or after it, the only places it puts text;
// `headLength` is how many characters went from its head.
QString withoutGeneratedRuns(AtspiAccessible* field, const QString& whole, gint& headLength)
{
    QList<uint> characters = whole.toUcs4();
    AtspiText* text = atspi_accessible_get_text_iface(field);
    if (!text)
        return whole;
    const auto count = gint(characters.size());
    gint start = 0;
    gint end = 0;
    gint headEnd = 0;
    if (generatedRunAt(text, 0, start, end))
        headEnd = std::min(end, count);
    if (headEnd < count && generatedRunAt(text, count - 1, start, end) && start >= headEnd)
        characters.erase(characters.begin() + start, characters.begin() + std::min(end, count));
    characters.erase(characters.begin(), characters.begin() + headEnd);
    headLength = headEnd;
    g_object_unref(text);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size());
}

const int embeddedTextDepth = 4;

bool isInlineRole(AtspiRole role)
{
    const AXWalkRole kind = walkRoleOf(role);
    return kind == AXWalkRole::staticText || kind == AXWalkRole::image || kind == AXWalkRole::link;
}

// The element a U+FFFC at `offset` of the text stands for.
AtspiAccessible* embeddedAt(AtspiHypertext* hypertext, gint offset)
{
    Error indexError;
    const gint index = atspi_hypertext_get_link_index(hypertext, offset, indexError.out());
    if (indexError || index < 0)
        return nullptr;
    Error linkError;
    AtspiHyperlink* link = atspi_hypertext_get_link(hypertext, index, linkError.out());
    if (!link)
        return nullptr;
    Error objectError;
    AtspiAccessible* object = atspi_hyperlink_get_object(link, 0, objectError.out());
    g_object_unref(link);
    return object;
}

std::optional<QString> writtenText(AtspiAccessible* field, int depth);

// The text with each U+FFFC replaced by what the user wrote into the child it stands for: rich-text
// editors keep their text in editable block children (a paragraph each, on a line of its own). A
// child the user cannot edit was drawn by the page and stands for nothing.
QString withEmbeddedTexts(AtspiAccessible* field, const QString& text, gint firstOffset, int depth)
{
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(field);
    QString result;
    gint offset = firstOffset; // of the character in the field's whole text
    for (const char32_t character : text.toUcs4()) {
        if (character != embeddedObject) {
            result += QString::fromUcs4(&character, 1);
        } else if (AtspiAccessible* child = hypertext ? embeddedAt(hypertext, offset) : nullptr) {
            const std::optional<AtspiRole> role = roleOf(child);
            const std::optional<QString> written =
                hasState(child, ATSPI_STATE_EDITABLE) && role ? writtenText(child, depth + 1) : std::nullopt;
            if (written && !written->isEmpty()) {
                if (!isInlineRole(*role) && !result.isEmpty() && !result.endsWith(u'\n'))
                    result += u'\n';
                result += *written;
            }
            g_object_unref(child);
        }
        ++offset;
    }
    if (hypertext)
        g_object_unref(hypertext);
    return result;
}

// What the user wrote into an editable field: its children stand in its text as U+FFFC, and what
// the page draws in it (a placeholder by CSS) is none of it.
std::optional<QString> writtenText(AtspiAccessible* field, int depth)
{
    std::optional<QString> text = wholeText(field);
    if (!text || text->isEmpty())
        return text;
    const bool editable = hasState(field, ATSPI_STATE_EDITABLE);
    gint headLength = 0;
    if (editable) {
        if (holdsOnlyDrawnChildren(field))
            return QString();
        text = withoutGeneratedRuns(field, *text, headLength);
    }
    if (!text->contains(QChar(embeddedObject)))
        return text;
    if (editable && depth < embeddedTextDepth)
        return withEmbeddedTexts(field, *text, headLength, depth);
    text->remove(QChar(embeddedObject));
    return text;
}

} // namespace

std::optional<QString> valueOf(AtspiAccessible* accessible)
{
    const std::optional<AtspiRole> role = roleOf(accessible);
    if (!role)
        return std::nullopt;
    if (isStaticTextRole(*role))
        return nameOf(accessible);
    return writtenText(accessible, 0);
}

std::optional<QRectF> extentsOf(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (!component)
        return std::nullopt;
    Error error;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error.out());
    g_object_unref(component);
    return takeExtents(rect, error);
}

std::optional<AXElement> parentOf(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
    Error error;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, error.out());
    if (error) {
        if (parent)
            g_object_unref(parent);
        return std::nullopt;
    }
    return wrap(parent);
}

std::optional<int> childCount(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
    Error error;
    const gint count = atspi_accessible_get_child_count(accessible, error.out());
    if (error || count < 0)
        return std::nullopt;
    return count;
}

std::optional<AXElement> childAt(AtspiAccessible* accessible, int index)
{
    if (CallBudget::spent())
        return std::nullopt;
    Error error;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, index, error.out());
    if (error) {
        if (child)
            g_object_unref(child);
        return std::nullopt;
    }
    return wrap(child);
}

std::optional<AXChildSlice> childrenBefore(AtspiAccessible* accessible, std::optional<qsizetype> end,
                                           qsizetype count)
{
    const std::optional<int> total = childCount(accessible);
    if (!total)
        return std::nullopt;
    const qsizetype last = std::min<qsizetype>(end.value_or(*total), *total);
    AXChildSlice slice{{}, std::max<qsizetype>(0, last - count)};
    slice.children.reserve(last - slice.first);
    for (qsizetype i = slice.first; i < last && !CallBudget::spent(); ++i) {
        if (std::optional<AXElement> child = childAt(accessible, int(i)))
            slice.children.append(*child);
    }
    return slice;
}

std::optional<QList<AXElement>> childrenOf(AtspiAccessible* accessible)
{
    std::optional<AXChildSlice> all =
        childrenBefore(accessible, std::nullopt, std::numeric_limits<int>::max());
    if (!all)
        return std::nullopt;
    return std::move(all->children);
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
    if (CallBudget::spent())
        return std::nullopt;
    AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
    if (!document)
        return std::nullopt;
    std::optional<QUrl> url;
    // Chromium names it "URI", Firefox "DocURL".
    for (const char* key : {"URI", "DocURL"}) {
        Error error;
        const QString value = takeString(
            atspi_document_get_document_attribute_value(document, const_cast<gchar*>(key), error.out()));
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
    if (CallBudget::spent())
        return std::nullopt;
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

std::optional<QPointF> caretPosition(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text)
        return std::nullopt;
    Error error;
    const gint caret = atspi_text_get_caret_offset(text, error.out());
    const gint count = error ? -1 : atspi_text_get_character_count(text, error.out());
    std::optional<QPointF> position;
    if (!error && caret >= 0 && count > 0) {
        const bool atEnd = caret >= count;
        AtspiRect* rect = atspi_text_get_character_extents(text, atEnd ? count - 1 : caret,
                                                           ATSPI_COORD_TYPE_SCREEN, error.out());
        if (!error && rect && (rect->width > 0 || rect->height > 0))
            position = QPointF(atEnd ? rect->x + rect->width : rect->x, rect->y);
        if (rect)
            g_free(rect);
    }
    g_object_unref(text);
    return position;
}

bool isEditable(AtspiAccessible* accessible)
{
    if (CallBudget::spent())
        return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
    if (!editable)
        return false;
    g_object_unref(editable);
    return hasState(accessible, ATSPI_STATE_EDITABLE);
}

} // namespace AtspiElement
