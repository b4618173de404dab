#pragma once

// What the floating review panel shows for the state of the rewrite loop: the receipt of an
// applied rewrite, the summary of a change with a pending undo, the review card, the applying
// card, or nothing (and then the panel hides). The header sits above everything but the review.

#include "app/review/AcceptedRewritePreviewRecords.hpp"
#include "app/review/DiffPreviewCard.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace murla {

// The state the floating view mirrors, read afresh on every change of the state object. The
// rewrite loop's state comes in as the one kind the view tells apart (the rewrite controller uses
// these records, so this folder does not include its loop state).
struct RewritePreviewFloatingInputs {
    enum class Loop { other, preview, applying, applied };

    Loop loop = Loop::other;
    std::optional<AppliedRewriteReceipt> appliedRewriteReceipt;
    bool canUndoAppliedRewrite = false;
    // The application name of a pending undo offer, when there is one.
    std::optional<std::string> pendingUndoAppName;
    // Enables the summary's Copy, and is what it copies.
    std::string proposedText;
    std::string selectedTextTargetAppName;
    std::string previousAppName;
    std::string statusMessage;
    // The review card's inputs; its requested focus is also the receipt's.
    DiffPreviewInputs review;

    bool operator==(const RewritePreviewFloatingInputs&) const = default;
};

struct RewritePreviewFloatingContent {
    enum class Kind { receipt, appliedSummary, review, applying, empty };

    Kind kind = Kind::empty;
    // Hidden in preview, where the review card carries its own title.
    bool showsHeader = true;
    // The selection's application, else the last frontmost one, else "Ready".
    std::string headerAppName;
    // "Undo restores the previous text in <app>." or "The accepted text was applied in <app>.";
    // empty for the other kinds.
    std::string confirmationText;
    // Copy in the applied summary: only with a text to copy.
    bool summaryCopyEnabled = false;
    bool showsStatus = false;

    static RewritePreviewFloatingContent make(const RewritePreviewFloatingInputs& inputs);

    bool operator==(const RewritePreviewFloatingContent&) const = default;
};

// "Corrected grammar", "Natural text" or "Translated text".
std::string rewritePreviewTitle(WritingActionKind kind);

// Whole seconds left until the undo window closes, rounded up, never below 0.
long long undoSecondsRemaining(std::chrono::system_clock::time_point now,
                               std::chrono::system_clock::time_point undoExpiresAt);

// "Undo (<n>s)".
std::string undoCountdownTitle(long long seconds);

} // namespace murla
