#pragma once

// What a screen reader says for one change chip of the review.

#include <string>
#include <string_view>

namespace murla {

struct RewritePreviewHunkAccessibilityCopy {
    // 1-based position among the changed hunks.
    int position = 1;
    int changedCount = 1;
    bool isRejected = false;
    std::string originalText;
    std::string revisedText;

    // "Change 2 of 5, Reject".
    std::string label() const;
    // "Before: <sentence> After: <sentence>".
    std::string value() const;
    // "Press Space to reject this change."
    std::string hint() const;

    // The trimmed text read as a sentence: "empty." when blank; a final "." added unless it ends
    // in ".", "!" or "?"; past 120 characters the first 120 and "…", without a period.
    static std::string sentence(std::string_view text);

    bool operator==(const RewritePreviewHunkAccessibilityCopy&) const = default;
};

} // namespace murla
