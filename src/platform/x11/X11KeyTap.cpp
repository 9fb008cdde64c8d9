#include "platform/x11/X11KeyTap.h"

#include "core/FileLog.h"

#include <QList>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace {

constexpr xcb_keysym_t keysymTab = 0xff09;
constexpr xcb_keysym_t keysymEscape = 0xff1b;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;

// A key with any of these held belongs to the application: Shift, Control, Alt (Mod1), Super (Mod4).
constexpr uint16_t foreignModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> wrap(T* reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

struct X11KeyTap::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    QList<xcb_keycode_t> tabCodes;
    QList<xcb_keycode_t> escapeCodes;
    uint16_t numLockMask = 0;
    bool tabGrabbed = false;
    bool escapeGrabbed = false;
    bool tabRefused = false;
    bool escapeRefused = false;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        notifier.reset();
        if (c)
            xcb_disconnect(c);
    }

    bool open()
    {
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c))
            return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        root = it.data->root;
        return readKeyboard();
    }

    // Keycodes of Tab and Esc, and which modifier bit Num Lock sets on this keyboard.
    bool readKeyboard()
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto mapping = wrap(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr));
        if (!mapping)
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        tabCodes.clear();
        escapeCodes.clear();
        QList<xcb_keycode_t> numLockCodes;
        for (int i = 0; i < count; ++i) {
            const auto code = xcb_keycode_t(setup->min_keycode + i);
            // Only the unshifted symbol counts: Shift+Tab's ISO_Left_Tab must stay with the application.
            const xcb_keysym_t base = perCode > 0 ? syms[i * perCode] : 0;
            if (base == keysymTab)
                tabCodes.append(code);
            else if (base == keysymEscape)
                escapeCodes.append(code);
            for (int j = 0; j < perCode; ++j)
                if (syms[i * perCode + j] == keysymNumLock)
                    numLockCodes.append(code);
        }

        numLockMask = 0;
        auto modifiers = wrap(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (modifiers) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
            const int perModifier = modifiers->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < perModifier; ++k)
                    if (codes[mod * perModifier + k] && numLockCodes.contains(codes[mod * perModifier + k]))
                        numLockMask = uint16_t(1u << mod);
        }
        return !tabCodes.isEmpty() && !escapeCodes.isEmpty();
    }

    // Plain, with Caps Lock, with Num Lock and with both: the locks must not change the rule.
    QList<uint16_t> lockVariants() const
    {
        QList<uint16_t> masks{0, XCB_MOD_MASK_LOCK};
        if (numLockMask && numLockMask != XCB_MOD_MASK_LOCK)
            masks << numLockMask << uint16_t(numLockMask | XCB_MOD_MASK_LOCK);
        return masks;
    }

    // All or nothing: a key another client holds (BadAccess) is released again and reported.
    bool grab(const QList<xcb_keycode_t>& codes)
    {
        QList<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : codes)
            for (uint16_t mask : lockVariants())
                cookies.append(
                    xcb_grab_key_checked(c, 0, root, mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        for (const xcb_void_cookie_t& cookie : cookies) {
            // BadAccess when another client holds the key; any error means it is not ours.
            if (wrap(xcb_request_check(c, cookie)))
                ok = false;
        }
        if (!ok)
            ungrab(codes);
        return ok;
    }

    void ungrab(const QList<xcb_keycode_t>& codes)
    {
        for (xcb_keycode_t code : codes)
            for (uint16_t mask : lockVariants())
                xcb_ungrab_key(c, code, root, mask);
        xcb_flush(c);
    }
};

X11KeyTap::X11KeyTap(MainQueue& mainQueue) : later_(mainQueue)
{
}

X11KeyTap::~X11KeyTap()
{
    arm(false, false);
}

bool X11KeyTap::create()
{
    if (x_)
        return true;
    auto x = std::make_unique<Connection>();
    if (!x->open())
        return false;
    // Try both keys once so that a key held by another program shows now, not at the first Tab.
    if (!x->grab(x->escapeCodes))
        return false;
    const bool tabFree = x->grab(x->tabCodes);
    x->ungrab(x->escapeCodes);
    if (!tabFree)
        return false;
    x->ungrab(x->tabCodes);

    x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->c), QSocketNotifier::Read);
    QObject::connect(x->notifier.get(), &QSocketNotifier::activated, x->notifier.get(),
                     [this] { readEvents(); });
    x_ = std::move(x);
    return true;
}

void X11KeyTap::arm(bool escape, bool tab)
{
    if (!x_)
        return;
    // A refused key is not asked for again until it has been released, so streaming updates
    // (each of which re-arms) do not fill the log.
    auto apply = [&](bool want, bool& grabbed, bool& refused, const QList<xcb_keycode_t>& codes,
                     const char* name) {
        if (!want) {
            if (grabbed)
                x_->ungrab(codes);
            grabbed = false;
            refused = false;
        } else if (!grabbed && !refused) {
            grabbed = x_->grab(codes);
            refused = !grabbed;
            if (refused)
                FileLog::log(
                    QStringLiteral("could not grab %1: another program holds it").arg(QLatin1String(name)));
        }
    };
    apply(escape, x_->escapeGrabbed, x_->escapeRefused, x_->escapeCodes, "Esc");
    apply(tab, x_->tabGrabbed, x_->tabRefused, x_->tabCodes, "Tab");
    // Checking the grabs may have read key events off the socket, where the notifier never sees them.
    later_.post([this] { readEvents(); });
}

void X11KeyTap::readEvents()
{
    if (!x_)
        return;
    while (auto event = wrap(xcb_poll_for_event(x_->c))) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            const bool escape = x_->escapeGrabbed;
            const bool tab = x_->tabGrabbed;
            arm(false, false);
            x_->readKeyboard();
            arm(escape, tab);
            continue;
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // The passive grab has turned into a grab of the whole keyboard until this key is released:
        // hand it back at once, so the release and every key typed meanwhile go to the focused window.
        xcb_ungrab_keyboard(x_->c, press->time);
        xcb_flush(x_->c);
        if (press->state & foreignModifiers)
            continue;
        const bool isTab = x_->tabCodes.contains(press->detail);
        if (!isTab && !x_->escapeCodes.contains(press->detail))
            continue;
        const Key key = isTab ? Key::tab : Key::escape;
        // The key is consumed already; the handler runs on a later turn of the loop.
        later_.post([this, key] {
            if (handler_)
                handler_(key);
        });
    }
    if (xcb_connection_has_error(x_->c))
        x_->notifier->setEnabled(false);
}

void X11KeyTap::setHandler(std::function<void(Key)> handler)
{
    handler_ = std::move(handler);
}
