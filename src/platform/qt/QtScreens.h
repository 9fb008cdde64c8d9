#pragma once

#include "platform/Screens.h"

// Screens as Qt sees them, the primary one first.
class QtScreens final : public Screens {
public:
    QList<ScreenInfo> screens() override;
};
