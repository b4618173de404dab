/*
 * Runs a GLib main loop on a thread of its own and turns each piece of queued work into a GSource
 * that fires once. The caller boxes the work on the heap and attaches it to the context; the loop
 * thread runs it through runOnce, and the source's destroy notification deletes the box. The
 * constructor returns only after the set-up has run, and the destructor queues the quit behind
 * earlier posts before it joins.
 */
#include "platform/linux/GLibThread.hpp"

#include <pthread.h>

#include "base/Logger.hpp"
#include "base/async/TsanHandoff.hpp"

#include <glib.h>

#include <exception>
#include <string>

namespace murla {

namespace {

// GLib calls these: nothing may be thrown through it. Work handed to call() reports its own
// exception to the caller; work that was only posted has nobody to report to but the log.
gboolean runOnce(gpointer data) noexcept {
    // Pairs with the handOffRelease made before the source was attached.
    handOffAcquire(data);
    try {
        (*static_cast<Executor::Work*>(data))();
    } catch (const std::exception& error) {
        SystemLogger::shared().error(LogCategory::lifecycle,
                                     std::string("glib thread work failed: ") + error.what());
    } catch (...) {
        SystemLogger::shared().error(LogCategory::lifecycle, "glib thread work failed");
    }
    return G_SOURCE_REMOVE;
}

// Called when the source is destroyed, whether or not runOnce ran, so delayed work that never came
// due is deleted too.
void destroyWork(gpointer data) noexcept {
    handOffAcquire(data);
    delete static_cast<Executor::Work*>(data);
}

} // namespace

// GLib dispatches lower numbers first and its idle sources default to 200. Work behind them gets
// 210; otherwise it gets 0 and goes ahead.
GLibThread::GLibThread(std::function<void()> setUp, const char* name, PostedWork order)
    : priority_(order == PostedWork::afterIdleSources ? G_PRIORITY_DEFAULT_IDLE + 10
                                                      : G_PRIORITY_DEFAULT),
      context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started, setUp = std::move(setUp)] {
        g_main_context_push_thread_default(context_);
        if (setUp) {
            setUp();
        }
        started.set_value();
        g_main_loop_run(loop_);
        // Work posted before the stop still runs: a release queued by a dropped handle must not
        // be lost.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
    pthread_setname_np(thread_.native_handle(), name);
    ready.wait();
}

GLibThread::~GLibThread() {
    post([loop = loop_] { g_main_loop_quit(loop); });
    if (thread_.joinable()) {
        thread_.join();
    }
    // Only after the join, since the thread uses both until it ends.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GLibThread::post(Work work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority_);
    auto* boxed = new Work(std::move(work));
    // Must come before the attach: from then on the loop thread may run and delete the box at
    // once.
    handOffRelease(boxed);
    g_source_set_callback(source, runOnce, boxed, destroyWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void GLibThread::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    // Rounded up so that work never runs early: 1.2 ms becomes 2, and 0.4 ms becomes 1 rather than
    // 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds));
    g_source_set_priority(source, priority_);
    auto* boxed = new Work(std::move(work));
    handOffRelease(boxed);
    g_source_set_callback(source, runOnce, boxed, destroyWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

} // namespace murla
