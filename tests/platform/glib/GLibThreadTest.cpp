// The thread that owns a GLib main context: work asked of it runs there and nowhere else, in
// order, and the answer (or the exception) comes back to the caller.

#include "platform/linux/GLibThread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace murla;

namespace {

TEST(GLibThread, CallRunsOnTheThreadWithItsOwnContextAndAnswersTheCaller) {
    GMainContext* seenContext = nullptr;
    GLibThread thread([&] { seenContext = g_main_context_get_thread_default(); });
    EXPECT_EQ(seenContext, thread.context()) << "libraries must find the thread's own context";
    EXPECT_NE(thread.context(), g_main_context_default());
    EXPECT_FALSE(thread.isCurrent());

    const auto caller = std::this_thread::get_id();
    const auto worker = thread.call([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    // Work on the thread may call back into it without waiting for itself.
    EXPECT_EQ(thread.call([&] { return thread.call([&] { return thread.isCurrent(); }); }), true);
    EXPECT_THROW(thread.call([]() -> int { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    EXPECT_EQ(thread.call([] { return 42; }), 42) << "the thread survives a failed call";
}

TEST(GLibThread, PostedWorkRunsInOrderAndBeforeTheThreadStops) {
    std::vector<int> order;
    std::promise<void> late;
    {
        GLibThread thread;
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        thread.post([opened] { opened.wait(); });
        for (int i = 0; i < 5; ++i) {
            thread.post([&order, i] { order.push_back(i); });
        }
        thread.postAfter(std::chrono::milliseconds(20), [&] { late.set_value(); });
        gate.set_value();
        late.get_future().wait();
        // Queued just before the stop: still runs (a handle's release must not be lost).
        thread.post([&order] { order.push_back(5); });
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A library that puts off its work until the context is idle (libatspi handing on the events it
// read) gets it done before the thread's next work, where the thread is made to let it.
TEST(GLibThread, WorkPostedBehindIdleSourcesWaitsForThem) {
    for (const auto order :
         {GLibThread::PostedWork::beforeIdleSources, GLibThread::PostedWork::afterIdleSources}) {
        GLibThread thread({}, "murla-glib", order);
        std::vector<std::string> ran;
        thread.call([&] {
            // Queued while the thread is busy: an idle source of the library's, then work.
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer data) -> gboolean {
                    static_cast<std::vector<std::string>*>(data)->push_back("idle");
                    return G_SOURCE_REMOVE;
                },
                &ran, nullptr);
            g_source_attach(idle, thread.context());
            g_source_unref(idle);
            thread.post([&ran] { ran.push_back("work"); });
        });
        // The idle source runs once the thread has nothing more urgent to do.
        std::vector<std::string> seen;
        for (int attempt = 0; attempt < 1000 && seen.size() < 2; ++attempt) {
            seen = thread.call([&ran] { return ran; });
            if (seen.size() < 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(seen, order == GLibThread::PostedWork::afterIdleSources
                            ? (std::vector<std::string>{"idle", "work"})
                            : (std::vector<std::string>{"work", "idle"}));
    }
}

} // namespace
