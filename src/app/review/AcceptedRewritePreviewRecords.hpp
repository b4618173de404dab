#pragma once

// The records of an accepted rewrite on its way into the target application: the candidate taken
// at acceptance and the receipt of a verified apply with its undo window.

#include "base/Uuid.hpp"
#include "platform/Workspace.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>

namespace murla {

struct AcceptedRewritePreviewReceiptCandidate {
    Uuid id;
    // The preview session that was accepted; an apply outcome for another session is dropped.
    Uuid sessionID;
    RunningApplication targetApp;
    pid_t targetProcessID = 0;
    std::string targetAppName;
    // The proposed text at acceptance, with the user's rejections taken back.
    std::string acceptedText;
    std::chrono::system_clock::time_point capturedAt;

    bool operator==(const AcceptedRewritePreviewReceiptCandidate&) const = default;
};

struct AppliedRewriteReceipt {
    Uuid id;
    Uuid sessionID;
    RunningApplication targetApp;
    pid_t targetProcessID = 0;
    std::string targetAppName;
    std::string acceptedText;
    std::chrono::system_clock::time_point capturedAt;
    std::chrono::system_clock::time_point appliedAt;
    std::chrono::system_clock::time_point undoExpiresAt;

    // The receipt of a candidate whose apply was verified at `appliedAt`.
    static AppliedRewriteReceipt
    fromCandidate(const AcceptedRewritePreviewReceiptCandidate& candidate,
                  std::chrono::system_clock::time_point appliedAt,
                  std::chrono::system_clock::time_point undoExpiresAt);

    bool operator==(const AppliedRewriteReceipt&) const = default;
};

} // namespace murla
