#include "platform/x11/X11KeyTap.h"

#include "core/FileLog.h"
#include "platform/x11/X11RootKeys.h"

#include <QList>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace {

constexpr xcb_keysym_t keysymTab = 0xff09;
constexpr xcb_keysym_t keysymEscape = 0xff1b;

// A key with any of these held belongs to the application: Shift, Control, Alt (Mod1), Super (Mod4).
constexpr uint16_t foreignModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

} // namespace

using X11Replies::wrap;

struct X11KeyTap::Connection {
    X11RootKeys keys;
    QList<xcb_keycode_t> tabCodes;
    QList<xcb_keycode_t> escapeCodes;
    bool tabGrabbed = false;
    bool escapeGrabbed = false;
    bool tabRefused = false;
    bool escapeRefused = false;
    std::unique_ptr<QSocketNotifier> notifier;

    xcb_connection_t* c() const { return keys.connection(); }
    bool open() { return keys.open() && readKeyboard(); }

    // Keycodes of Tab and Esc (only the unshifted symbol counts: Shift+Tab stays with the
    // application).
    bool readKeyboard()
    {
        const QList<QList<xcb_keycode_t>> codes = keys.codesOf({keysymTab, keysymEscape});
        tabCodes = codes[0];
        escapeCodes = codes[1];
        return !tabCodes.isEmpty() && !escapeCodes.isEmpty();
    }
    bool grab(const QList<xcb_keycode_t>& codes) { return keys.grab(codes, 0); }
    void ungrab(const QList<xcb_keycode_t>& codes) { keys.ungrab(codes, 0); }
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

    x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->c()), QSocketNotifier::Read);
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
    while (auto event = wrap(xcb_poll_for_event(x_->c()))) {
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
        xcb_ungrab_keyboard(x_->c(), press->time);
        xcb_flush(x_->c());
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
    if (xcb_connection_has_error(x_->c()))
        x_->notifier->setEnabled(false);
}

void X11KeyTap::setHandler(std::function<void(Key)> handler)
{
    handler_ = std::move(handler);
}
