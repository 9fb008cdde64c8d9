#pragma once

#include "platform/KeyTap.h"
#include "platform/MainQueue.h"

#include <memory>

// Plain Tab / Esc taken with passive grabs on the root window, over a private X connection whose
// events are read on the main loop. A passive grab cannot hand a key back to the focused window,
// so a key is grabbed exactly while it is to be taken. A grabbed press makes the whole keyboard
// ours until that key is released; it is given back as soon as the press is read, so only the
// press itself is swallowed.
class X11KeyTap final : public KeyTap {
public:
    explicit X11KeyTap(MainQueue& mainQueue);
    ~X11KeyTap() override;
    X11KeyTap(const X11KeyTap&) = delete;
    X11KeyTap& operator=(const X11KeyTap&) = delete;

    bool create() override;
    void arm(bool escape, bool tab) override;
    void setHandler(std::function<void(Key)> handler) override;

private:
    void readEvents();

    struct Connection;
    std::unique_ptr<Connection> x_;
    std::function<void(Key)> handler_;
    OwnedPosts later_; // work for a later turn of the main loop
};
