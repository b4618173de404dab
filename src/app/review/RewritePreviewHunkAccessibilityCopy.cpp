/*
 * Builds the spoken strings for one change from its position, its rejected flag and its two texts.
 * label() and hint() both choose their verb from isRejected, so they name the same action, while
 * value() runs each text through sentence() so that the two read as separate sentences.
 */
#include "app/review/RewritePreviewHunkAccessibilityCopy.hpp"

#include "base/Unicode.hpp"

namespace murla {

namespace {

constexpr std::size_t kSentenceCharacterLimit = 120;

} // namespace

std::string RewritePreviewHunkAccessibilityCopy::label() const {
    return "Change " + std::to_string(position) + " of " + std::to_string(changedCount) + ", " +
           (isRejected ? "Restore" : "Reject");
}

std::string RewritePreviewHunkAccessibilityCopy::value() const {
    return "Before: " + sentence(originalText) + " After: " + sentence(revisedText);
}

std::string RewritePreviewHunkAccessibilityCopy::hint() const {
    return std::string("Press Space to ") + (isRejected ? "restore" : "reject") + " this change.";
}

std::string RewritePreviewHunkAccessibilityCopy::sentence(std::string_view text) {
    std::string trimmed = unicode::trim(text);
    if (trimmed.empty()) {
        return "empty.";
    }
    // Reading one cluster past the limit tells "at most 120" from "more" without counting all.
    const std::size_t within = unicode::graphemePrefixLength(trimmed, kSentenceCharacterLimit);
    // The limit counts grapheme clusters, but the result is an offset into the string, so the cut
    // cannot split a cluster.
    if (within < trimmed.size()) {
        return trimmed.substr(0, within) + "\u2026";
    }
    const std::string_view last = unicode::lastGrapheme(trimmed);
    if (last == "." || last == "!" || last == "?") {
        return trimmed;
    }
    return trimmed + ".";
}

} // namespace murla
