#include "platform/x11/X11WindowActivation.h"

#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

struct X11WindowActivation::Connection {
    Display* display = nullptr;
    Atom activeWindow = 0;
    Atom clientList = 0;
    Atom wmPid = 0;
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
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &remaining,
                           &data) == Success
        && data && format == 32) {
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
    return connection_;
}

bool X11WindowActivation::activate(qint32 pid)
{
    Connection* c = connection();
    if (!c || pid <= 0)
        return false;
    Display* display = c->display;
    const Window root = DefaultRootWindow(display);

    const std::vector<unsigned long> active = windowProperty(display, root, c->activeWindow, XA_WINDOW);
    if (!active.empty() && active.front() && windowPid(display, Window(active.front()), c->wmPid) == pid)
        return true; // already in front

    // With a window manager: its client list, bottom to top; the topmost window of the process wins.
    std::vector<unsigned long> clients = windowProperty(display, root, c->clientList, XA_WINDOW);
    const bool managed = !clients.empty();
    std::vector<Window> candidates;
    if (managed) {
        for (unsigned long window : clients)
            candidates.push_back(Window(window));
    } else {
        collectClients(display, root, 1, candidates);
    }
    Window target = 0;
    for (Window window : candidates) {
        if (windowPid(display, window, c->wmPid) != pid)
            continue;
        XWindowAttributes attributes;
        if (!managed && (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable))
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
