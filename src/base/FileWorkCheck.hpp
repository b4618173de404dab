#pragma once

// File work that can wait stays off the main thread too: a lock another process holds, a walk
// through or removal of a folder, a write larger than kLargeFileWrite. Once the main thread's
// event loop runs (MainThreadEventLoop), each such call made on the marked main thread ends the
// process in builds with assertions on, with the same line the blocking ports print. Start-up
// before the loop, and shut-down after it, may do such work: nothing is on screen yet, or any
// more. Builds without assertions do nothing here.

#include <cstddef>
#include <string_view>

namespace murla {

// Writes up to this size cost less than a frame; larger ones can wait on the disk.
inline constexpr std::size_t kLargeFileWrite = 64 * 1024;

// Marks the span in which the marked main thread runs its event loop.
class MainThreadEventLoop {
public:
    MainThreadEventLoop() noexcept;
    ~MainThreadEventLoop();
    MainThreadEventLoop(const MainThreadEventLoop&) = delete;
    MainThreadEventLoop& operator=(const MainThreadEventLoop&) = delete;
};

// Ends the process with "<call> can block and was called on the main thread" when called on the
// marked main thread while its event loop runs and assertions are on.
void checkFileWorkOffMainThread(std::string_view call) noexcept;

} // namespace murla
