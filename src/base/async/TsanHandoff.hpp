#pragma once

// Tells ThreadSanitizer about a hand-over it cannot see: work put into a queue that lives in a
// library built without it (Qt's event queue, a GLib main context). The thread that queues the
// work releases its address, the thread that runs it acquires it, so that what the work captured
// is known to have been written before it runs. Nothing at all in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace murla {

inline void handOffRelease([[maybe_unused]] void* address) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(address);
#endif
}

inline void handOffAcquire([[maybe_unused]] void* address) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(address);
#endif
}

} // namespace murla
