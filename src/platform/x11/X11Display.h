#pragma once

// X11 connections of Scrivlo's own (besides Qt's). Windows of other clients can vanish between
// two requests; the errors that causes on these connections are ignored instead of ending the
// process, as Xlib's default handler would.
typedef struct _XDisplay Display;

namespace X11Display {

// A new connection to $DISPLAY, or null.
Display* open();
void close(Display* display);

} // namespace X11Display
