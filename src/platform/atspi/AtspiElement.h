#pragma once

#include "platform/Accessibility.h"

#include <QElapsedTimer>
#include <QRectF>

#include <atspi/atspi.h>

#include <optional>

// Reads of one AT-SPI element, in the terms the rest of the program uses. Every failure (dead
// element, bus error, missing interface) is an absent value or false.
namespace AtspiElement {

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

// The calls of one operation share one time-out: once they have waited that long (the application
// stopped answering), the operation's remaining calls fail at once instead of each waiting again.
class CallBudget {
public:
    explicit CallBudget(int milliseconds);
    ~CallBudget();
    CallBudget(const CallBudget&) = delete;
    CallBudget& operator=(const CallBudget&) = delete;

    bool used() const;
    // Whether the operation under way has used its budget up.
    static bool spent();

private:
    QElapsedTimer timer_;
    int milliseconds_;
    const CallBudget* outer_;
};

QString takeString(gchar* text);
// An extents answer as a rectangle (and frees it); absent on an error or a negative size, which
// Firefox answers for a moment after a focus change.
std::optional<QRectF> takeExtents(AtspiRect* rect, const Error& error);
// Screen extents as a place: none for negative extents (unreadable, or not laid out) and for an
// empty rectangle at the origin (nothing drawn).
std::optional<QRectF> placeOf(double x, double y, double width, double height);
// An element's libatspi object and back: `wrap` takes ownership of one reference, `wrapCopy` takes
// one of its own.
AtspiAccessible* raw(const AXElement& element);
std::optional<AXElement> wrap(AtspiAccessible* accessible);
std::optional<AXElement> wrapCopy(AtspiAccessible* accessible);
// The element's object path (AXElement::path), read without a call.
QString pathOf(AtspiAccessible* accessible);
// The connection an element's application answers on and its bus name, read without a call;
// both null for an object without an application.
struct Application {
    DBusConnection* bus = nullptr;
    const char* busName = nullptr;
};
Application applicationOf(const AtspiAccessible* accessible);
bool hasState(AtspiAccessible* accessible, AtspiStateType state);
std::optional<AtspiRole> roleOf(AtspiAccessible* accessible);
QString objectAttribute(AtspiAccessible* accessible, const char* name);
bool isWindowRole(AtspiRole role);
// The roles shown as "AXStaticText": a text leaf, whose name is its text.
bool isStaticTextRole(AtspiRole role);
AXWalkRole walkRoleOf(AtspiRole role);
extern const QString staticTextRoleName; // "AXStaticText"
// The role names the rest of the program compares against; unmapped roles keep AT-SPI's name.
std::optional<QString> mappedRole(AtspiAccessible* accessible);
std::optional<QString> nameOf(AtspiAccessible* accessible);
std::optional<QString> wholeText(AtspiAccessible* accessible);
std::optional<QString> valueOf(AtspiAccessible* accessible);
std::optional<QRectF> extentsOf(AtspiAccessible* accessible);
std::optional<AXElement> parentOf(AtspiAccessible* accessible);
std::optional<QList<AXElement>> childrenOf(AtspiAccessible* accessible);
std::optional<int> childCount(AtspiAccessible* accessible);
std::optional<AXElement> childAt(AtspiAccessible* accessible, int index);
// Children [first, end) with first = end - count at the least (Accessibility::childrenBefore).
std::optional<AXChildSlice> childrenBefore(AtspiAccessible* accessible, std::optional<qsizetype> end,
                                           qsizetype count);
std::optional<AXElement> windowOf(AtspiAccessible* accessible);
bool insideWebContent(AtspiAccessible* accessible);
std::optional<QUrl> urlOf(AtspiAccessible* accessible);
std::optional<AXElement> activeWindowOf(AtspiAccessible* application);
std::optional<QString> placeholderOf(AtspiAccessible* accessible);
std::optional<double> characterCount(AtspiAccessible* accessible);
// Where the caret is drawn: the left edge of the character after it, or the right edge of the last
// one when it is at the end; absent for an empty text.
std::optional<QPointF> caretPosition(AtspiAccessible* accessible);
bool isEditable(AtspiAccessible* accessible);

} // namespace AtspiElement
