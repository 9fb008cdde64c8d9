#pragma once

#include "platform/ColorScheme.h"

#include <QPalette>

// Dresses every window and card of the program in the palette that fits the desktop's light or
// dark preference, at the start and again whenever the preference changes.
class DesktopLook {
public:
    explicit DesktopLook(ColorScheme& scheme);
    ~DesktopLook();
    DesktopLook(const DesktopLook&) = delete;
    DesktopLook& operator=(const DesktopLook&) = delete;

    // Dark for a dark preference; light for a light one and for none.
    static QPalette paletteFor(ColorScheme::Preference preference);

private:
    static void apply(ColorScheme::Preference preference);
    ColorScheme& scheme_;
};
