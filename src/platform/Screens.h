#pragma once

#include <QList>
#include <QRectF>

// Screens in the one coordinate space of the desktop: top-left origin, y downward, in
// device-independent pixels ("points").
struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame; // without panels and docks
};

class Screens {
public:
    virtual ~Screens() = default;
    // The primary screen first; empty when there is none.
    virtual QList<ScreenInfo> screens() = 0;
};
