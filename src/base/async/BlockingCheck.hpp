#pragma once

// The main thread never waits on another process: a frozen interface is the worst thing a tray
// application can show. Every port method that can block (an accessibility or secret-store call,
// a clipboard read, an X round trip, audio start, a child process) says so in its header, and its
// backend calls checkMayBlock first. In builds with assertions on, a call made on the main thread
// ends the process at once with one line naming the method, so the desktop and end-to-end suites
// catch the flow that forgot its hop (runBlocking) instead of an interface that freezes only on
// slow machines. Builds without assertions do nothing here.
//
// Which thread is "main": the one marked by a MainThreadMark (QtMainThread marks the thread of its
// event loop). Fakes running on virtual time have no such thread: they name the executor that
// stands in for it, and a call is refused when it runs in a task on that executor, or outside any
// task on its thread. Work run by runBlocking counts as off the main thread even when a test's
// blocking executor shares the main thread's OS thread.

#include "base/MainThreadMark.hpp"

#include <atomic>
#include <string_view>

namespace murla {

class MainThread;

// True when a blocking call here would freeze the main thread: the caller runs on the marked
// thread, or (when `main` is given) in a task on `main` or outside any task on `main`'s thread.
bool wouldBlockMainThread(const MainThread* main = nullptr) noexcept;

// Ends the process with "<method> can block and was called on the main thread" when
// wouldBlockMainThread(main) holds and assertions are on.
void checkMayBlock(std::string_view method, const MainThread* main = nullptr) noexcept;

// The same check for objects that a test may point at a stand-in main thread: fakes hold one and
// call check() at the top of every method that the port says can block.
class BlockingCallCheck {
public:
    BlockingCallCheck() = default;
    // Copies carry the setting, so a fake stays copyable and assignable.
    BlockingCallCheck(const BlockingCallCheck& other) noexcept : main_(other.main_.load()) {}
    BlockingCallCheck& operator=(const BlockingCallCheck& other) noexcept {
        main_.store(other.main_.load());
        return *this;
    }

    // Refuse blocking calls made on `main` from now on (nullptr: stop checking). `main` must
    // outlive the checks.
    void watch(const MainThread* main) noexcept { main_.store(main); }
    void check(std::string_view method) const noexcept;

private:
    std::atomic<const MainThread*> main_{nullptr};
};

} // namespace murla
