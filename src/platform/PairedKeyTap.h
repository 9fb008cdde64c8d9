#pragma once

#include "platform/KeyTap.h"

// Two hooks armed as one: on a Wayland session the X11 grab sees the keys of XWayland windows and
// Scrivlo's input method engine those of Wayland-native ones; a key reaches only one of them.
// Created when either could be.
class PairedKeyTap final : public KeyTap {
public:
    PairedKeyTap(KeyTap& first, KeyTap& second) : first_(first), second_(second) {}

    bool create() override
    {
        const bool first = first_.create();
        const bool second = second_.create();
        return first || second;
    }
    void arm(bool escape, bool tab) override
    {
        first_.arm(escape, tab);
        second_.arm(escape, tab);
    }
    void setHandler(std::function<void(Key)> handler) override
    {
        first_.setHandler(handler);
        second_.setHandler(std::move(handler));
    }

private:
    KeyTap& first_;
    KeyTap& second_;
};
