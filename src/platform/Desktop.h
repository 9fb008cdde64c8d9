#pragma once

#include "platform/Accessibility.h"
#include "platform/DisplaySession.h"
#include "platform/InputMethod.h"
#include "platform/KeySynth.h"
#include "platform/KeyTap.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApps.h"
#include "platform/Screens.h"

// Everything the program touches of the desktop, built once in main (or by a test).
struct Desktop {
    Accessibility& accessibility;
    RunningApps& apps;
    Pasteboard& pasteboard;
    KeySynth& keys;
    KeyTap& keyTap;
    Screens& screens;
    MainQueue& mainQueue;
    Background& background;
    Clock& clock;
    DisplaySession& session;
    InputMethod& inputMethod;
};
