#pragma once

// Output guards for a language model's answer to a writing action: clean-ups that repair the
// answer against the text the user selected (long dashes, leaked stop markers, a leading think
// block, provider labels, a whole-output quote wrapper, lost line breaks), each leaving alone
// what the selection itself contains. None of them fails; each returns a text.

#include <array>
#include <string>
#include <string_view>

namespace murla {

struct RewriteOutputSanitizer {
    // Chat stop markers a model may append, in the order sanitize() looks for them.
    static constexpr std::array<std::string_view, 5> stopSequences{
        "<|im_end|>", "<|endoftext|>", "<|end|>", "<end_of_turn>", "<eos>"};

    // The cleaned answer; the original exactly as passed in when nothing is left.
    std::string sanitize(std::string_view candidate, std::string_view original) const;

    // Every en dash, then every em dash, becomes "-"; the spacing around them stays.
    static std::string normalizingGeneratedLongDashes(std::string_view text);

    // The trimmed candidate without the stop markers appended at its end, keeping a stop-marker
    // ending that the original itself has (with the one white-space character before it).
    static std::string strippingGeneratedTrailingStopSequences(std::string_view candidate,
                                                               std::string_view original);

    bool operator==(const RewriteOutputSanitizer&) const = default;
};

namespace RewriteLayoutReconciler {

// The candidate with the original's line breaks put back where the words of the two texts can be
// aligned with confidence; otherwise the candidate unchanged.
std::string preservingOriginalNewlineLayout(std::string_view originalText,
                                            std::string_view candidateText);

} // namespace RewriteLayoutReconciler

} // namespace murla
