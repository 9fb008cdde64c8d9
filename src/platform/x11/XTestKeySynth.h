#pragma once

#include "platform/KeySynth.h"

typedef struct _XDisplay Display;

// Synthetic keys through the XTEST extension, looked up by keysym so any keyboard layout works.
// Modifiers the user still holds are released first: a held Shift would turn Ctrl+V into
// Ctrl+Shift+V. Its own X connection, opened on first use.
class XTestKeySynth final : public KeySynth {
public:
    XTestKeySynth();
    ~XTestKeySynth() override;
    XTestKeySynth(const XTestKeySynth&) = delete;
    XTestKeySynth& operator=(const XTestKeySynth&) = delete;

    bool post(Key key, Modifiers modifiers) override;

private:
    Display* display();
    void releaseHeldModifiers(Display* display);

    Display* display_ = nullptr;
    bool opened_ = false;
    bool hasXTest_ = false;
};
