#pragma once

// Whether a compositing manager runs on the desktop's default screen (it owns the
// _NET_WM_CM_Sn selection). Without one, transparent window pixels show black. False when the
// program does not run on X11.
namespace X11Compositor {

bool isRunning();

} // namespace X11Compositor
