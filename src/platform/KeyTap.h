#pragma once

#include <functional>

// A global hook that takes plain Tab and plain Esc away from other applications while armed.
// Modified keys (Shift, Control, Alt, Super) are never taken; Caps Lock and Num Lock do not matter.
class KeyTap {
public:
    enum class Key { tab, escape };

    virtual ~KeyTap() = default;
    // Creates the hook; false when the desktop refused it (the keys then pass through untouched).
    virtual bool create() = 0;
    // Which keys are taken now. The handler runs on the main thread, on a later turn of its loop.
    virtual void arm(bool escape, bool tab) = 0;
    virtual void setHandler(std::function<void(Key)> handler) = 0;
};
