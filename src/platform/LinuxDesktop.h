#pragma once

#include "platform/Desktop.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/LinuxRunningApps.h"
#include "platform/x11/X11ClipboardProbe.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/XTestKeySynth.h"

// Every real desktop backend of an X11 session, made once by a program that needs the desktop.
// Needs a QApplication.
struct LinuxDesktop {
    AtspiAccessibility accessibility;
    LinuxRunningApps apps{&accessibility};
    QtPasteboard pasteboard{X11ClipboardProbe::ownerAnswers};
    XTestKeySynth keys;
    X11KeyTap keyTap;
    QtScreens screens;
    QtMainQueue mainQueue;
    SystemClock clock;

    Desktop desktop() { return {accessibility, apps, pasteboard, keys, keyTap, screens, mainQueue, clock}; }
};
