#pragma once

#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace X11Replies {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> wrap(T* reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace X11Replies

// A connection of its own to the X server, for passive key grabs on the root window: the keycodes
// of a key, the Num Lock bit, and grabs that hold with and without Caps Lock and Num Lock, all or
// nothing (a key another client holds in any of them is released again).
class X11RootKeys {
public:
    X11RootKeys() = default;
    ~X11RootKeys();
    X11RootKeys(const X11RootKeys&) = delete;
    X11RootKeys& operator=(const X11RootKeys&) = delete;

    bool open();
    xcb_connection_t* connection() const { return c_; }

    // For each keysym, the keycodes whose unshifted symbol it is (Shift+Tab's ISO_Left_Tab is not
    // Tab's); reads the Num Lock bit again too, as a keymap change may move it.
    QList<QList<xcb_keycode_t>> codesOf(const QList<xcb_keysym_t>& keysyms);
    uint16_t numLockMask() const { return numLockMask_; }

    bool grab(const QList<xcb_keycode_t>& codes, uint16_t modifiers);
    void ungrab(const QList<xcb_keycode_t>& codes, uint16_t modifiers);

private:
    // The modifiers plain, with Caps Lock, with Num Lock and with both: the locks change nothing.
    QList<uint16_t> lockVariants(uint16_t modifiers) const;

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    uint16_t numLockMask_ = 0;
};
