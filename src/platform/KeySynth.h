#pragma once

#include <QFlags>

// Synthetic key presses sent to whatever window has keyboard focus.
class KeySynth {
public:
    enum class Key { a, v, tab, escape, returnKey };
    enum class Modifier { none = 0, control = 1, shift = 2, alt = 4, super = 8 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    virtual ~KeySynth() = default;
    // Press and release `key` with `modifiers` held; false when the key could not be sent.
    virtual bool post(Key key, Modifiers modifiers) = 0;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(KeySynth::Modifiers)
