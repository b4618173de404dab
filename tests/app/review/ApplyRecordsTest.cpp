/*
 * Checks two records used in applying an accepted rewrite: the receipt, which is built from a
 * candidate plus two times, and the apply request, whose copies share one cancellation token.
 */
#include "app/review/AcceptedRewritePreviewRecords.hpp"
#include "app/rewrite/AcceptedRewritePreviewApplyRequest.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(AcceptedRewritePreviewRecords, AReceiptKeepsItsCandidateAndAddsTheUndoWindow) {
    using namespace std::chrono_literals;
    AcceptedRewritePreviewReceiptCandidate candidate;
    candidate.id = Uuid::random();
    candidate.sessionID = Uuid::random();
    candidate.targetApp = RunningApplication{42, "editor", "Editor", std::nullopt};
    candidate.targetProcessID = 42;
    candidate.targetAppName = "Editor";
    candidate.acceptedText = "the cat";
    // A fixed time instead of the current one keeps the comparisons exact.
    candidate.capturedAt = std::chrono::system_clock::time_point{100s};
    // The two times are when the rewrite was applied and when undo ends, in that order. Both are
    // offsets from the capture, so the window checked below is 11 - 1 = 10 seconds.
    const auto receipt = AppliedRewriteReceipt::fromCandidate(candidate, candidate.capturedAt + 1s,
                                                              candidate.capturedAt + 11s);
    EXPECT_EQ(receipt.id, candidate.id);
    EXPECT_EQ(receipt.sessionID, candidate.sessionID);
    EXPECT_EQ(receipt.targetApp, candidate.targetApp);
    EXPECT_EQ(receipt.targetProcessID, 42);
    EXPECT_EQ(receipt.acceptedText, "the cat");
    EXPECT_EQ(receipt.capturedAt, candidate.capturedAt);
    EXPECT_EQ(receipt.undoExpiresAt - receipt.appliedAt, 10s);

    // A request's token is shared: the controller's cancel reaches the sender.
    AcceptedRewritePreviewApplyRequest request{candidate, {}, true};
    // Copied before the cancel on purpose: a copy made afterwards would look cancelled even if the
    // token were not shared.
    const auto senderCopy = request;
    request.cancellationToken->cancel();
    EXPECT_TRUE(senderCopy.cancellationToken->isCancelled());
}

} // namespace
} // namespace murla
