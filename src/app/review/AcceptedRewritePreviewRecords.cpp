/*
 * Builds the receipt of an applied rewrite from the accepted candidate and two times given by the
 * caller.
 */
#include "app/review/AcceptedRewritePreviewRecords.hpp"

namespace murla {

AppliedRewriteReceipt
AppliedRewriteReceipt::fromCandidate(const AcceptedRewritePreviewReceiptCandidate& candidate,
                                     std::chrono::system_clock::time_point appliedAt,
                                     std::chrono::system_clock::time_point undoExpiresAt) {
    // The values are matched by position, so they must follow the struct's member order; swapped
    // times would still compile.
    return {candidate.id,
            candidate.sessionID,
            candidate.targetApp,
            candidate.targetProcessID,
            candidate.targetAppName,
            candidate.acceptedText,
            candidate.capturedAt,
            appliedAt,
            undoExpiresAt};
}

} // namespace murla
