#pragma once

// Whether the owner of the CLIPBOARD selection answers a request: an owner that has hung makes
// every clipboard read wait for seconds. Blocking and thread-safe (a connection of its own), meant
// for a worker thread.
namespace X11ClipboardProbe {

// True when the owner answered a TARGETS request within `timeoutMs`, when nobody owns the
// clipboard, or when there is no X display to ask; false when the owner stayed silent.
bool ownerAnswers(int timeoutMs);

} // namespace X11ClipboardProbe
