#include "platform/x11/XTestKeySynth.h"

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace {

KeySym keysymOf(KeySynth::Key key)
{
    switch (key) {
    case KeySynth::Key::a:
        return XK_a;
    case KeySynth::Key::v:
        return XK_v;
    case KeySynth::Key::tab:
        return XK_Tab;
    case KeySynth::Key::escape:
        return XK_Escape;
    case KeySynth::Key::returnKey:
        return XK_Return;
    }
    return NoSymbol;
}

std::vector<KeySym> modifierKeysyms(KeySynth::Modifiers modifiers)
{
    std::vector<KeySym> keysyms;
    if (modifiers & KeySynth::Modifier::control)
        keysyms.push_back(XK_Control_L);
    if (modifiers & KeySynth::Modifier::shift)
        keysyms.push_back(XK_Shift_L);
    if (modifiers & KeySynth::Modifier::alt)
        keysyms.push_back(XK_Alt_L);
    if (modifiers & KeySynth::Modifier::super)
        keysyms.push_back(XK_Super_L);
    return keysyms;
}

} // namespace

XTestKeySynth::XTestKeySynth() = default;

XTestKeySynth::~XTestKeySynth()
{
    X11Display::close(display_);
}

Display* XTestKeySynth::display()
{
    if (!opened_) {
        opened_ = true;
        display_ = X11Display::open();
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        hasXTest_ = display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    return hasXTest_ ? display_ : nullptr;
}

void XTestKeySynth::releaseHeldModifiers(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    // Shift, Control, Mod1 (Alt), Mod4 (Super) and the rest; Lock (index 1) is a toggle, not held.
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code && (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
    }
    XFreeModifiermap(map);
}

bool XTestKeySynth::post(Key key, Modifiers modifiers)
{
    Display* x = display();
    if (!x)
        return false;
    const KeyCode code = XKeysymToKeycode(x, keysymOf(key));
    if (!code)
        return false;
    std::vector<KeyCode> held;
    for (KeySym keysym : modifierKeysyms(modifiers)) {
        const KeyCode modifier = XKeysymToKeycode(x, keysym);
        if (!modifier)
            return false;
        held.push_back(modifier);
    }
    releaseHeldModifiers(x);
    for (KeyCode modifier : held)
        XTestFakeKeyEvent(x, modifier, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(x, *it, False, CurrentTime);
    XSync(x, False);
    return true;
}
