#pragma once

#include "platform/Desktop.h"
#include "platform/PairedKeyTap.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/ibus/IbusEngineLink.h"
#include "platform/qt/QtBackground.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/LinuxDisplaySession.h"
#include "platform/x11/LinuxRunningApps.h"
#include "platform/x11/X11ClipboardProbe.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/XTestKeySynth.h"

// Every real desktop backend, made once by a program that needs the desktop: those of X11 (Scrivlo
// runs on XWayland on a Wayland session), and Scrivlo's input method engine for Wayland-native
// windows. Needs a QApplication.
struct LinuxDesktop {
    // First, so that they outlive every backend whose work they carry; the pool goes before the
    // queue its jobs post to.
    QtMainQueue mainQueue;
    QtBackground background;
    LinuxDisplaySession session;
    AtspiAccessibility accessibility;
    LinuxRunningApps apps{&accessibility, &session};
    QtPasteboard pasteboard{background, mainQueue, X11ClipboardProbe::ownerAnswers};
    XTestKeySynth keys;
    X11KeyTap x11KeyTap{mainQueue};
    IbusEngineLink engine;
    PairedKeyTap keyTap{x11KeyTap, engine};
    X11GlobalShortcuts shortcuts{mainQueue}; // the tray program's own, not part of the Desktop
    QtScreens screens;
    SystemClock clock;

    Desktop desktop()
    {
        return {accessibility, apps,       pasteboard, keys,    keyTap, screens,
                mainQueue,     background, clock,      session, engine};
    }
};
