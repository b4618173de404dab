/*
 * Checks awaitCompletion, which lets a task wait for a callback-style operation. waitFor hands a
 * start function to it; start receives the resume callback and may keep it, pass it to another
 * thread or call it at once. Calling it only queues the task on its own executor, so the tests
 * must run that executor before they look at the handle.
 */
#include "base/async/Completion.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace murla;

namespace {

// The appended "!" shows that the coroutine ran on after the await, and resumedOn records where.
// The reference must outlive the task.
Task<std::string> waitFor(std::function<void(std::function<void(std::string)>)> start,
                          Executor*& resumedOn) {
    std::string value = co_await awaitCompletion<std::string>(start);
    resumedOn = currentExecutor();
    co_return value + "!";
}

TEST(Completion, ResumesOnTheTasksExecutorWithTheValueGivenLater) {
    ManualExecutor executor;
    std::function<void(std::string)> later;
    Executor* resumedOn = nullptr;
    auto handle =
        spawn(executor, waitFor([&](auto resume) { later = std::move(resume); }, resumedOn));
    executor.runUntilIdle();
    // Running to idle has started the task and let it suspend, so the callback has been handed out
    // by now.
    ASSERT_TRUE(later);
    EXPECT_FALSE(handle.isDone());

    later("done");
    EXPECT_FALSE(handle.isDone()) << "the task resumes as new work, never inside the callback";
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.result(), "done!");
    EXPECT_EQ(resumedOn, &executor);
}

TEST(Completion, ACallbackFromAnotherThreadResumesOnTheTasksExecutor) {
    ManualExecutor executor;
    Executor* resumedOn = nullptr;
    std::thread worker;
    auto handle =
        spawn(executor,
              waitFor([&](auto resume) { worker = std::thread([resume] { resume("elsewhere"); }); },
                      resumedOn));
    // The worker thread is created only when the executor runs the task, and its answer arrives in
    // real time. Joining must therefore come after this wait.
    executor.runUntil([&] { return handle.isDone(); });
    worker.join();
    EXPECT_EQ(handle.result(), "elsewhere!");
    EXPECT_EQ(resumedOn, &executor);
}

TEST(Completion, AStartThatThrowsEndsTheAwaitWithItsErrorAndALateCallbackDoesNothing) {
    ManualExecutor executor;
    std::function<void(std::string)> kept;
    Executor* resumedOn = nullptr;
    auto handle = spawn(executor, waitFor(
                                      [&](auto resume) {
                                          // The callback is kept before the throw, so that it can
                                          // still be called once the await has already ended with
                                          // the error.
                                          kept = resume;
                                          throw std::runtime_error("no paste");
                                      },
                                      resumedOn));
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), std::runtime_error);
    kept("late");
    // Zero items run means that the late call queued nothing for the finished task.
    EXPECT_EQ(executor.runUntilIdle(), 0U);
}

// Both calls happen inside start, before the task has had a turn to take the first value. Even
// then the second is fatal rather than ignored.
TEST(CompletionDeathTest, ASecondCallbackEndsTheProcess) {
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            Executor* resumedOn = nullptr;
            auto handle = spawn(executor, waitFor(
                                              [](auto resume) {
                                                  resume("one");
                                                  resume("two");
                                              },
                                              resumedOn));
            executor.runUntilIdle();
        },
        "");
}

} // namespace
