#include "platform/x11/X11GlobalShortcuts.h"

#include "core/FileLog.h"
#include "platform/x11/X11RootKeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t keysymSpace = 0x20;
constexpr xcb_keysym_t keysymF1 = 0xffbe;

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

using X11Replies::wrap;

struct X11GlobalShortcuts::Connection {
    X11RootKeys keys;
    // What is grabbed now: one entry per keycode of each bound action.
    struct Grab {
        Action action;
        xcb_keycode_t code;
        uint16_t mask;
    };
    QList<Grab> grabs;
    std::unique_ptr<QSocketNotifier> notifier;

    xcb_connection_t* c() const { return keys.connection(); }
    bool open() { return keys.open(); }
    // The keycodes whose unshifted symbol is `keysym`.
    QList<xcb_keycode_t> codesOf(xcb_keysym_t keysym) { return keys.codesOf({keysym}).first(); }
    bool grab(xcb_keycode_t code, uint16_t mask) { return keys.grab({code}, mask); }
    void ungrab(xcb_keycode_t code, uint16_t mask) { keys.ungrab({code}, mask); }

    void ungrabAll()
    {
        for (const Grab& g : grabs)
            ungrab(g.code, g.mask);
        grabs.clear();
    }

    // The bound action of a press, if it is one: its key, and exactly its modifiers besides the locks.
    std::optional<Action> actionOf(xcb_keycode_t code, uint16_t state) const
    {
        const uint16_t held = state & ~uint16_t(XCB_MOD_MASK_LOCK | keys.numLockMask()) &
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
    x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->c()), QSocketNotifier::Read);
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
    while (auto event = wrap(xcb_poll_for_event(x_->c()))) {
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
        xcb_ungrab_keyboard(x_->c(), press->time);
        xcb_flush(x_->c());
        if (const std::optional<Action> action = x_->actionOf(press->detail, press->state))
            later_.post([this, action = *action] {
                if (handler_)
                    handler_(action);
            });
    }
    if (xcb_connection_has_error(x_->c())) {
        x_->notifier->setEnabled(false);
        return;
    }
    if (remap)
        bind(wanted_);
}
