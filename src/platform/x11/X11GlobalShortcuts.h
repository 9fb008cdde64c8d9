#pragma once

#include "platform/GlobalShortcuts.h"
#include "platform/MainQueue.h"

#include <memory>

// The bound combinations taken with passive grabs on the root window, over a private X connection
// whose events are read on the main loop: each combination exactly, with and without Caps Lock and
// Num Lock. A combination another client holds (BadAccess) is logged and reported, never fatal.
// On a Wayland session this sees the keys only while an XWayland window has the keyboard.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    explicit X11GlobalShortcuts(MainQueue& mainQueue);
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    QList<Action> bind(const QList<Binding>& bindings) override;
    void setHandler(std::function<void(Action)> handler) override;

private:
    bool open();
    void readEvents();

    struct Connection;
    std::unique_ptr<Connection> x_;
    QList<Binding> wanted_; // bound again when the keyboard mapping changes
    std::function<void(Action)> handler_;
    OwnedPosts later_;
};
