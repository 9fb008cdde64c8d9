#include "platform/x11/X11RootKeys.h"

using X11Replies::wrap;

namespace {

constexpr xcb_keysym_t keysymNumLock = 0xff7f;

} // namespace

X11RootKeys::~X11RootKeys()
{
    if (c_)
        xcb_disconnect(c_);
}

bool X11RootKeys::open()
{
    int screenNumber = 0;
    c_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c_))
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    root_ = it.data->root;
    return true;
}

QList<QList<xcb_keycode_t>> X11RootKeys::codesOf(const QList<xcb_keysym_t>& keysyms)
{
    QList<QList<xcb_keycode_t>> codes(keysyms.size());
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = wrap(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping)
        return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    QList<xcb_keycode_t> numLockCodes;
    for (int i = 0; i < count; ++i) {
        const auto code = xcb_keycode_t(setup->min_keycode + i);
        if (const qsizetype at = perCode > 0 ? keysyms.indexOf(syms[i * perCode]) : -1; at >= 0)
            codes[at].append(code);
        for (int j = 0; j < perCode; ++j)
            if (syms[i * perCode + j] == keysymNumLock)
                numLockCodes.append(code);
    }
    numLockMask_ = 0;
    auto modifiers = wrap(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (modifiers) {
        const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int perModifier = modifiers->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < perModifier; ++k)
                if (mods[mod * perModifier + k] && numLockCodes.contains(mods[mod * perModifier + k]))
                    numLockMask_ = uint16_t(1u << mod);
    }
    return codes;
}

QList<uint16_t> X11RootKeys::lockVariants(uint16_t modifiers) const
{
    QList<uint16_t> masks{modifiers, uint16_t(modifiers | XCB_MOD_MASK_LOCK)};
    if (numLockMask_ && numLockMask_ != XCB_MOD_MASK_LOCK)
        masks << uint16_t(modifiers | numLockMask_) << uint16_t(modifiers | numLockMask_ | XCB_MOD_MASK_LOCK);
    return masks;
}

bool X11RootKeys::grab(const QList<xcb_keycode_t>& codes, uint16_t modifiers)
{
    QList<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : codes)
        for (uint16_t mask : lockVariants(modifiers))
            cookies.append(
                xcb_grab_key_checked(c_, 0, root_, mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    for (const xcb_void_cookie_t& cookie : cookies) {
        // BadAccess when another client holds the key; any error means it is not ours.
        if (wrap(xcb_request_check(c_, cookie)))
            ok = false;
    }
    if (!ok)
        ungrab(codes, modifiers);
    return ok;
}

void X11RootKeys::ungrab(const QList<xcb_keycode_t>& codes, uint16_t modifiers)
{
    for (xcb_keycode_t code : codes)
        for (uint16_t mask : lockVariants(modifiers))
            xcb_ungrab_key(c_, code, root_, mask);
    xcb_flush(c_);
}
