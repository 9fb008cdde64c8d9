#pragma once

// X11 connections of Scrivlo's own (besides Qt's). Windows of other clients can vanish between
// two requests; the errors that causes on these connections are ignored instead of ending the
// process, as Xlib's default handler would.
typedef struct _XDisplay Display;

namespace X11Display {

// A new connection to $DISPLAY, or null.
Display* open();
void close(Display* display);

// On a Wayland session Qt would make Scrivlo's windows Wayland ones, which the compositor places
// and focuses as it likes: a card would take the keyboard from the browser. Through XWayland they
// never take focus. Call before the application object; a platform the user chose stands.
void preferXWaylandOnWayland();

} // namespace X11Display
