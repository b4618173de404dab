#pragma once

// A thread that owns one X connection and handles its events. Other threads hand it work with
// post() or call(); work and event handlers run on the loop thread only, so the connection is
// never used by two threads. Extra file descriptors (process exit notifications) can be watched
// on the same thread.

#include "platform/linux/X11Connection.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace murla {

class X11EventLoop {
public:
    using EventHandler = std::function<void(XEvent&)>;

    // The loop's thread carries `name` (at most 15 characters) in the process's thread list.
    explicit X11EventLoop(std::unique_ptr<X11Connection> connection,
                          const char* name = "murla-x11");
    // Stops the thread; work still queued is dropped.
    ~X11EventLoop();
    X11EventLoop(const X11EventLoop&) = delete;
    X11EventLoop& operator=(const X11EventLoop&) = delete;

    // Set before start().
    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }
    // Runs at least every `interval` on the loop thread (clean-up of stalled transfers).
    void setHousekeeping(std::chrono::milliseconds interval, std::function<void()> work);
    void start();
    // Ends the thread after the work or event it is handling; work still queued is dropped.
    // The loop stays usable as an object (handlers that run meanwhile may still reach it).
    void stop();

    // Loop thread only.
    X11Connection& connection() { return *connection_; }
    Display* display() { return connection_->display(); }
    void watch(int fd, std::function<void()> onReadable);
    void unwatch(int fd);
    // Waits for an event that `accept` takes, handling every other event meanwhile. False at the
    // deadline.
    // Handles the events already received.
    void dispatchPending();
    bool waitForEvent(const std::function<bool(const XEvent&)>& accept,
                      std::chrono::steady_clock::time_point deadline, XEvent& out);

    // Any thread.
    void post(std::function<void()> work);
    // Runs `work` on the loop thread and waits for its result, at most `timeout`. Absent when it
    // did not finish in time (it may still run later, so it must own what it touches).
    template <class T>
    std::optional<T> call(std::chrono::milliseconds timeout, std::function<T()> work);
    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    void runQueued();
    void wake();

    std::unique_ptr<X11Connection> connection_;
    EventHandler handler_;
    std::function<void()> housekeeping_;
    std::chrono::milliseconds housekeepingInterval_{1000};
    std::map<int, std::function<void()>> watches_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    const char* name_;
    std::thread thread_;
};

template <class T>
std::optional<T> X11EventLoop::call(std::chrono::milliseconds timeout, std::function<T()> work) {
    struct Result {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };
    if (isLoopThread()) {
        return work();
    }
    auto result = std::make_shared<Result>();
    post([result, work = std::move(work)] {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(result->mutex);
        result->value = std::move(value);
        result->error = error;
        result->finished = true;
        result->done.notify_all();
    });
    std::unique_lock lock(result->mutex);
    if (!result->done.wait_for(lock, timeout, [&] { return result->finished; })) {
        return std::nullopt;
    }
    if (result->error) {
        std::rethrow_exception(result->error);
    }
    return std::move(result->value);
}

} // namespace murla
