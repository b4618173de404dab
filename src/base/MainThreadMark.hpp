#pragma once

// Which OS thread is the main one (the thread of the Qt event loop), for the checks that keep
// waits off it: base/async/BlockingCheck.hpp for the ports, base/FileWorkCheck.hpp for files.

#include <thread>

namespace murla {

// Marks the constructing thread as the one that must not block, for as long as the mark lives.
class MainThreadMark {
public:
    MainThreadMark();
    ~MainThreadMark();
    MainThreadMark(const MainThreadMark&) = delete;
    MainThreadMark& operator=(const MainThreadMark&) = delete;
};

// True on the thread a MainThreadMark marks.
bool onMarkedMainThread() noexcept;

} // namespace murla
