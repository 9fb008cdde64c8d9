#include "platform/x11/X11GlobalShortcuts.h"

#include "core/FileLog.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t keysymSpace = 0x20;
constexpr xcb_keysym_t keysymF1 = 0xffbe;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> wrap(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// The keysym a key of KeyCombination stands for: letters by their lower-case symbol, as a keyboard
// mapping lists them first.
xcb_keysym_t keysymOf(const QString& key)
{
    if (key == QLatin1String("Space"))
        return keysymSpace;
    if (key.size() > 1 && key[0] == u'F')
        return keysymF1 + xcb_keysym_t(key.mid(1).toInt() - 1);
    return xcb_keysym_t(key[0].toLower().unicode());
}

uint16_t maskOf(unsigned modifiers)
{
    uint16_t mask = 0;
    if (modifiers & KeyCombination::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & KeyCombination::control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & KeyCombination::alt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & KeyCombination::super)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

QString actionName(GlobalShortcuts::Action action)
{
    return action == GlobalShortcuts::Action::suggestNow ? QStringLiteral("Suggest now")
                                                         : QStringLiteral("Pause suggestions");
}

} // namespace

struct X11GlobalShortcuts::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    uint16_t numLockMask = 0;
    // What is grabbed now: one entry per keycode of each bound action.
    struct Grab {
        Action action;
        xcb_keycode_t code;
        uint16_t mask;
    };
    QList<Grab> grabs;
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
        return true;
    }

    // The keycodes whose unshifted symbol is `keysym`, and which modifier bit Num Lock sets.
    QList<xcb_keycode_t> codesOf(xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto mapping = wrap(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr));
        QList<xcb_keycode_t> codes;
        QList<xcb_keycode_t> numLockCodes;
        if (!mapping)
            return codes;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        for (int i = 0; i < count; ++i) {
            const auto code = xcb_keycode_t(setup->min_keycode + i);
            if (perCode > 0 && syms[i * perCode] == keysym)
                codes.append(code);
            for (int j = 0; j < perCode; ++j)
                if (syms[i * perCode + j] == keysymNumLock)
                    numLockCodes.append(code);
        }
        numLockMask = 0;
        auto modifiers = wrap(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (modifiers) {
            const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(modifiers.get());
            const int perModifier = modifiers->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < perModifier; ++k)
                    if (mods[mod * perModifier + k] && numLockCodes.contains(mods[mod * perModifier + k]))
                        numLockMask = uint16_t(1u << mod);
        }
        return codes;
    }

    // The combination plain, with Caps Lock, with Num Lock and with both.
    QList<uint16_t> lockVariants(uint16_t mask) const
    {
        QList<uint16_t> masks{mask, uint16_t(mask | XCB_MOD_MASK_LOCK)};
        if (numLockMask && numLockMask != XCB_MOD_MASK_LOCK)
            masks << uint16_t(mask | numLockMask) << uint16_t(mask | numLockMask | XCB_MOD_MASK_LOCK);
        return masks;
    }

    // All variants or none: a combination another client holds even in one of them is released.
    bool grab(xcb_keycode_t code, uint16_t mask)
    {
        QList<xcb_void_cookie_t> cookies;
        for (uint16_t variant : lockVariants(mask))
            cookies.append(
                xcb_grab_key_checked(c, 0, root, variant, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        for (const xcb_void_cookie_t& cookie : cookies)
            if (wrap(xcb_request_check(c, cookie)))
                ok = false; // BadAccess: another client holds it
        if (!ok)
            ungrab(code, mask);
        return ok;
    }

    void ungrab(xcb_keycode_t code, uint16_t mask)
    {
        for (uint16_t variant : lockVariants(mask))
            xcb_ungrab_key(c, code, root, variant);
        xcb_flush(c);
    }

    void ungrabAll()
    {
        for (const Grab& g : grabs)
            ungrab(g.code, g.mask);
        grabs.clear();
    }

    // The bound action of a press, if it is one: its key, and exactly its modifiers besides the locks.
    std::optional<Action> actionOf(xcb_keycode_t code, uint16_t state) const
    {
        const uint16_t held = state & ~uint16_t(XCB_MOD_MASK_LOCK | numLockMask) &
                              (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
        for (const Grab& g : grabs)
            if (g.code == code && g.mask == held)
                return g.action;
        return std::nullopt;
    }
};

X11GlobalShortcuts::X11GlobalShortcuts(MainQueue& mainQueue) : later_(mainQueue)
{
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    if (x_)
        x_->ungrabAll();
}

bool X11GlobalShortcuts::open()
{
    if (x_)
        return true;
    auto x = std::make_unique<Connection>();
    if (!x->open())
        return false;
    x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->c), QSocketNotifier::Read);
    QObject::connect(x->notifier.get(), &QSocketNotifier::activated, x->notifier.get(),
                     [this] { readEvents(); });
    x_ = std::move(x);
    return true;
}

QList<GlobalShortcuts::Action> X11GlobalShortcuts::bind(const QList<Binding>& bindings)
{
    wanted_ = bindings;
    QList<Action> refused;
    if (!open()) {
        for (const Binding& binding : bindings)
            refused << binding.action;
        if (!bindings.isEmpty())
            FileLog::log(QStringLiteral("global shortcuts: no X display"));
        return refused;
    }
    x_->ungrabAll();
    for (const Binding& binding : bindings) {
        const uint16_t mask = maskOf(binding.combination.modifiers);
        const QList<xcb_keycode_t> codes = x_->codesOf(keysymOf(binding.combination.key));
        QList<Connection::Grab> taken;
        bool ok = !codes.isEmpty();
        for (xcb_keycode_t code : codes) {
            if (!x_->grab(code, mask)) {
                ok = false;
                break;
            }
            taken.append({binding.action, code, mask});
        }
        if (!ok) {
            for (const Connection::Grab& g : taken)
                x_->ungrab(g.code, g.mask);
            refused << binding.action;
            FileLog::log(QStringLiteral("could not grab %1 (%2): %3")
                             .arg(binding.combination.text(), actionName(binding.action),
                                  codes.isEmpty() ? QStringLiteral("no such key on this keyboard")
                                                  : QStringLiteral("another program holds it")));
            continue;
        }
        x_->grabs.append(taken);
        FileLog::log(
            QStringLiteral("shortcut %1: %2").arg(binding.combination.text(), actionName(binding.action)));
    }
    // Checking the grabs may have read key events off the socket, where the notifier never sees them.
    later_.post([this] { readEvents(); });
    return refused;
}

void X11GlobalShortcuts::setHandler(std::function<void(Action)> handler)
{
    handler_ = std::move(handler);
}

void X11GlobalShortcuts::readEvents()
{
    if (!x_)
        return;
    bool remap = false;
    while (auto event = wrap(xcb_poll_for_event(x_->c))) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            remap = true;
            continue;
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // The passive grab has become a grab of the whole keyboard until the key is released: give
        // it back at once, so the release and whatever is typed next go to the focused window.
        xcb_ungrab_keyboard(x_->c, press->time);
        xcb_flush(x_->c);
        if (const std::optional<Action> action = x_->actionOf(press->detail, press->state))
            later_.post([this, action = *action] {
                if (handler_)
                    handler_(action);
            });
    }
    if (xcb_connection_has_error(x_->c)) {
        x_->notifier->setEnabled(false);
        return;
    }
    if (remap)
        bind(wanted_);
}
