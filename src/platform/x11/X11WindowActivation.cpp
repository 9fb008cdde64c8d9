#include "platform/x11/X11WindowActivation.h"

#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>
#include <vector>

struct X11WindowActivation::Connection {
    Display* display = nullptr;
    Atom activeWindow = 0;
    Atom clientList = 0;
    Atom wmPid = 0;
    Atom wmName = 0;
    Atom utf8String = 0;
};

namespace {

std::vector<unsigned long> windowProperty(Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count,
                           &remaining, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit properties back as longs.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

qint32 windowPid(Display* display, Window window, Atom wmPid)
{
    const std::vector<unsigned long> pid = windowProperty(display, window, wmPid, XA_CARDINAL);
    return pid.empty() ? 0 : qint32(pid.front());
}

QString windowTitle(Display* display, Window window, Atom wmName, Atom utf8String)
{
    for (const auto& [property, type] :
         {std::pair{wmName, utf8String}, std::pair{Atom(XA_WM_NAME), Atom(AnyPropertyType)}}) {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                                             &format, &count, &remaining, &data) == Success &&
                          data && format == 8;
        const QString title =
            read ? QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(count)) : QString();
        if (data)
            XFree(data);
        if (read)
            return title;
    }
    return {};
}

Window parentOf(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent == root ? 0 : parent;
}

// Top-level client windows without a window manager: children of the root (and their children,
// for reparenting setups) that carry a _NET_WM_PID.
void collectClients(Display* display, Window window, int depth, std::vector<Window>& out)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        out.push_back(children[i]);
        if (depth > 0)
            collectClients(display, children[i], depth - 1, out);
    }
    if (children)
        XFree(children);
}

// The child of the root that holds the input focus (the focus may sit on one of its children).
Window topLevelWithInputFocus(Display* display, Window root)
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    if (window == None || window == PointerRoot)
        return 0;
    while (window != root) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

} // namespace

X11WindowActivation::X11WindowActivation() = default;

X11WindowActivation::~X11WindowActivation()
{
    if (connection_) {
        X11Display::close(connection_->display);
        delete connection_;
    }
}

X11WindowActivation::Connection* X11WindowActivation::connection()
{
    if (opened_)
        return connection_ && connection_->display ? connection_ : nullptr;
    opened_ = true;
    Display* display = X11Display::open();
    if (!display)
        return nullptr;
    connection_ = new Connection;
    connection_->display = display;
    connection_->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    connection_->clientList = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    connection_->wmPid = XInternAtom(display, "_NET_WM_PID", False);
    connection_->wmName = XInternAtom(display, "_NET_WM_NAME", False);
    connection_->utf8String = XInternAtom(display, "UTF8_STRING", False);
    return connection_;
}

bool X11WindowActivation::isWanted(unsigned long window, qint32 pid, const QString& title)
{
    Display* display = connection_->display;
    if (windowPid(display, Window(window), connection_->wmPid) != pid)
        return false;
    return title.isEmpty() ||
           windowTitle(display, Window(window), connection_->wmName, connection_->utf8String) == title;
}

// The client window that holds the X input focus: the focus window or its nearest ancestor that
// names its process (a window manager's frame sits above it). Keys go there, whatever
// _NET_ACTIVE_WINDOW says.
unsigned long X11WindowActivation::focusedClient()
{
    Display* display = connection_->display;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return 0;
    for (Window window = focus; window; window = parentOf(display, window)) {
        if (windowPid(display, window, connection_->wmPid) > 0)
            return window;
    }
    return 0;
}

bool X11WindowActivation::isActive(qint32 pid, const QString& windowTitle)
{
    if (!connection() || pid <= 0)
        return false;
    const unsigned long focused = focusedClient();
    return focused && isWanted(focused, pid, windowTitle);
}

bool X11WindowActivation::activate(qint32 pid, const QString& windowTitle)
{
    if (isActive(pid, windowTitle))
        return true;
    Connection* c = connection();
    if (!c || pid <= 0)
        return false;
    Display* display = c->display;
    const Window root = DefaultRootWindow(display);

    // The topmost window of the process wins.
    bool managed = false;
    const std::vector<unsigned long> candidates = clientWindows(managed);
    Window target = 0;
    for (Window window : candidates) {
        if (!isWanted(window, pid, windowTitle))
            continue;
        XWindowAttributes attributes;
        if (!managed &&
            (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable))
            continue;
        target = window;
    }
    if (!target)
        return false;

    if (managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = c->activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a pager, which window managers obey
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, target);
        XSetInputFocus(display, target, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    return true;
}

std::vector<unsigned long> X11WindowActivation::clientWindows(bool& managed)
{
    Display* display = connection_->display;
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned long> clients = windowProperty(display, root, connection_->clientList, XA_WINDOW);
    managed = !clients.empty();
    if (managed)
        return clients;
    std::vector<Window> children;
    collectClients(display, root, 1, children);
    return {children.begin(), children.end()};
}

QStringList X11WindowActivation::windowClass(qint32 pid)
{
    if (!connection() || pid <= 0)
        return {};
    bool managed = false;
    const std::vector<unsigned long> clients = clientWindows(managed);
    for (auto window = clients.rbegin(); window != clients.rend(); ++window) {
        if (windowPid(connection_->display, Window(*window), connection_->wmPid) != pid)
            continue;
        XClassHint hint{};
        if (!XGetClassHint(connection_->display, Window(*window), &hint))
            continue;
        QStringList names;
        for (const char* name : {hint.res_name, hint.res_class}) {
            if (name && *name)
                names.append(QString::fromLocal8Bit(name));
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (!names.isEmpty())
            return names;
    }
    return {};
}

std::optional<FocusedWindow> X11WindowActivation::focusedWindow()
{
    Connection* c = connection();
    if (!c)
        return std::nullopt;
    Display* display = c->display;
    const Window root = DefaultRootWindow(display);
    // A window manager names the active client itself (None while nothing is active); without one
    // the input focus tells.
    const std::vector<unsigned long> active = windowProperty(display, root, c->activeWindow, XA_WINDOW);
    const Window window = active.empty() ? topLevelWithInputFocus(display, root) : Window(active.front());
    if (!window)
        return FocusedWindow{};
    return FocusedWindow{quint64(window), windowPid(display, window, c->wmPid)};
}
