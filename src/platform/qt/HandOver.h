#pragma once

// Work handed to another thread through a queue inside the prebuilt Qt (a thread pool's, an event
// loop's) passes locks that ThreadSanitizer cannot see, so what the sender wrote would read as a
// race with the receiver. The sender announces the item before it queues it and the receiver takes
// it before it touches it; outside a ThreadSanitizer build both do nothing.
#if defined(__SANITIZE_THREAD__)
#define SCRIVLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCRIVLO_TSAN 1
#endif
#endif

#ifdef SCRIVLO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace HandOver {

inline void send(const void* item)
{
#ifdef SCRIVLO_TSAN
    __tsan_release(const_cast<void*>(item));
#else
    (void)item;
#endif
}

inline void take(const void* item)
{
#ifdef SCRIVLO_TSAN
    __tsan_acquire(const_cast<void*>(item));
#else
    (void)item;
#endif
}

} // namespace HandOver
