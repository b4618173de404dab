/*
 * Drives the wait for a restored selection on a manual clock and checks when, how often and with
 * which result it completes. ReadinessRun supplies the callbacks that prepare takes, counts what
 * is asked of it and records each completion with its time. Delayed steps sit in its manual
 * executor, so no test sleeps: time moves just when runAll or advanceBy is called. An accepted
 * request leads to repeated checks, each of which validates first and asks for readiness second.
 */
#include "app/delivery/SelectionRestoreReadiness.hpp"

#include "base/async/Executor.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace murla;
using namespace std::chrono_literals;

namespace {

using Reason = SelectionApplyFailureReason;

// The cast cuts off whatever fraction the executor's tick cannot hold, so exact time comparisons
// must go through this same conversion.
Executor::Duration seconds(double value) {
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(value));
}

// One prepare call on a manual main thread, with scripted answers per check.
struct ReadinessRun {
    ManualExecutor main;
    int checks = 0;
    int restoreRequests = 0;
    bool cancelled = false;
    bool restoreAccepted = true;
    // Left at -1, this and failAtCheck match no check, because checks counts up from 0.
    int readyAtCheck = -1; // the check (0-based) that finds the selection back
    int failAtCheck = -1;  // the check whose validation fails
    std::vector<std::optional<Reason>> completions;
    std::vector<Executor::TimePoint> completionTimes;

    // The callbacks capture this, so the run must stay in place until its executor has finished
    // with them. The readiness argument is gone once start returns, while the scheduled steps run
    // later.
    void start(SelectionApplyMode mode, SelectionRestoreReadiness readiness = {}) {
        readiness.prepare(
            mode, [this] { return cancelled; },
            [this]() -> std::optional<Reason> {
                // Runs before the readiness callback raises checks, so both callbacks see the same
                // 0-based index within one check.
                return checks == failAtCheck ? std::optional(Reason::targetFocusLost)
                                             : std::nullopt;
            },
            [this] { return checks++ == readyAtCheck; },
            [this] {
                ++restoreRequests;
                return restoreAccepted;
            },
            [this](double delay, SelectionRestoreReadiness::Step step) {
                main.postAfter(seconds(delay), std::move(step));
            },
            [this](std::optional<Reason> reason) {
                completions.push_back(reason);
                completionTimes.push_back(main.now());
            });
    }
};

TEST(SelectionRestoreReadiness, RefusedRequestsFailAtOnceWithNothingScheduled) {
    ReadinessRun exact;
    exact.start(SelectionApplyMode::exactDestination);
    EXPECT_EQ(exact.restoreRequests, 0);
    EXPECT_EQ(exact.completions,
              std::vector<std::optional<Reason>>{Reason::selectionRestoreFailed});
    // The failure was delivered inside start itself, as runAll is not called in this test.
    EXPECT_EQ(exact.main.delayedCount(), 0U);

    ReadinessRun refused;
    refused.restoreAccepted = false;
    refused.start(SelectionApplyMode::restorableSelection);
    EXPECT_EQ(refused.restoreRequests, 1);
    EXPECT_EQ(refused.completions,
              std::vector<std::optional<Reason>>{Reason::selectionRestoreFailed});
    EXPECT_EQ(refused.main.delayedCount(), 0U);
}

TEST(SelectionRestoreReadiness, ReadyAtTheFirstCheckAfterExactlyOneInterval) {
    ReadinessRun run;
    run.readyAtCheck = 0;
    const auto start = run.main.now();
    run.start(SelectionApplyMode::restorableSelection);
    EXPECT_TRUE(run.completions.empty());
    run.main.runAll();
    EXPECT_EQ(run.completions, std::vector<std::optional<Reason>>{std::nullopt});
    EXPECT_EQ(run.completionTimes[0] - start, seconds(0.08));
    EXPECT_EQ(run.checks, 1);
}

TEST(SelectionRestoreReadiness, AValidationReasonEndsTheChecks) {
    ReadinessRun run;
    run.failAtCheck = 2;
    run.start(SelectionApplyMode::restorableSelection);
    run.main.runAll();
    EXPECT_EQ(run.completions, std::vector<std::optional<Reason>>{Reason::targetFocusLost});
    EXPECT_EQ(run.checks, 2) << "the third check ended before asking whether it was ready";
}

TEST(SelectionRestoreReadiness, AttemptsAreBoundedAndAtLeastOne) {
    struct Case {
        int maximumAttempts;
        int checks;
    };
    // Zero and negative limits still give one check. With a limit of 8, the last check falls at 8
    // * 0.08 = 0.64 seconds and reports failure there, with no further wait.
    for (const auto& c : {Case{8, 8}, Case{1, 1}, Case{0, 1}, Case{-3, 1}}) {
        ReadinessRun run;
        const auto start = run.main.now();
        run.start(SelectionApplyMode::restorableSelection, {c.maximumAttempts, 0.08});
        run.main.runAll();
        EXPECT_EQ(run.checks, c.checks) << c.maximumAttempts;
        EXPECT_EQ(run.completions,
                  std::vector<std::optional<Reason>>{Reason::selectionRestoreFailed});
        EXPECT_NEAR(std::chrono::duration<double>(run.completionTimes[0] - start).count(),
                    0.08 * c.checks, 1e-6);
    }
}

TEST(SelectionRestoreReadiness, CancelledBetweenChecksNeverCompletes) {
    ReadinessRun run;
    run.start(SelectionApplyMode::restorableSelection);
    // 100 ms passes the check at 80 ms but not the next one at 160 ms, so a step is still pending
    // when cancelled is set.
    run.main.advanceBy(100ms); // one check done
    EXPECT_EQ(run.checks, 1);
    run.cancelled = true;
    run.main.runAll();
    EXPECT_EQ(run.checks, 1);
    EXPECT_TRUE(run.completions.empty());
}

} // namespace
