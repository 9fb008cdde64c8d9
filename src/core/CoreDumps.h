#pragma once

// Scrivlo's processes hold the service key, the user's drafts and conversations, or a signing
// key: none of that may land in a core dump or be read by another process of the same user
// through /proc or a debugger. Every program and helper calls this first thing in main(). C and
// C++ alike (the input-method engine is C).
#include <sys/prctl.h>

static inline void refuseCoreDumps(void)
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
