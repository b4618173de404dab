#pragma once

// A thread that runs a GLib main context of its own, for libraries that are not thread-safe and
// deliver their callbacks through a main context (libatspi): everything they do happens on this
// one thread, whatever thread asks.
//
// `call` runs work on the thread and waits for its result (an exception thrown by the work is
// rethrown to the caller); called on the thread itself it runs the work in place, so work may
// call back into its own owner. `post` and `postAfter` queue work without waiting. The
// destructor stops the loop after the work already posted and joins the thread.

#include "base/async/Executor.hpp"

#include <future>
#include <memory>
#include <thread>
#include <type_traits>

// GLib's own type, declared here so callers need not include glib.h.
struct _GMainContext;
struct _GMainLoop;

namespace murla {

class GLibThread final : public Executor {
public:
    // Where posted work stands beside the context's idle sources: ahead of them, or behind them,
    // so that what a library put off until the context is idle (libatspi's handling of the events
    // it read) is done before the next work runs.
    enum class PostedWork { beforeIdleSources, afterIdleSources };

    // `setUp` runs first on the new thread, with its context already the thread's default.
    // The thread carries `name` (at most 15 characters) in the process's thread list.
    explicit GLibThread(std::function<void()> setUp = {}, const char* name = "murla-glib",
                        PostedWork order = PostedWork::beforeIdleSources);
    ~GLibThread() override;
    GLibThread(const GLibThread&) = delete;
    GLibThread& operator=(const GLibThread&) = delete;

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override { return Clock::now(); }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    _GMainContext* context() const { return context_; }

    template <class Fn> std::invoke_result_t<Fn&> call(Fn&& work) {
        using Result = std::invoke_result_t<Fn&>;
        if (isCurrent()) {
            return work();
        }
        auto task = std::make_shared<std::packaged_task<Result()>>(std::ref(work));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    int priority_;
    _GMainContext* context_ = nullptr;
    _GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace murla
