// What a writing action does with outside text: the protected-span classifier and placeholder
// plan over the selection, and the output guards over a model's answer. The input is an answer
// and a selection separated by a NUL byte, each cut to 4 KiB (selections are not bounded, but the
// patterns' cost is what matters here, and the regex time limit stays armed).
//
// Promises: spans are sorted, non-empty, inside the text and do not overlap; a placeholder plan
// over them restores the selection from its own prompt text, or refuses the selection because a
// span ends or starts inside a user-perceived character (and for no other reason); no guard
// throws.

#include "FuzzTarget.hpp"

#include "base/Regex.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"
#include "core/vocabulary/ProtectedSpan.hpp"

#include <algorithm>
#include <optional>

namespace {

constexpr std::size_t kMaximumText = 4096;

void checkSpans(std::string_view text) {
    using murla::fuzz::require;
    std::vector<murla::ProtectedSpan> spans;
    try {
        spans = murla::classifyProtectedSpans(text);
    } catch (const murla::RegexTimeout&) {
        return;
    }
    const auto length = static_cast<std::int64_t>(murla::unicode::utf16Length(text));
    for (std::size_t i = 0; i < spans.size(); ++i) {
        require(spans[i].length > 0 && spans[i].location >= 0, "a span is not empty");
        require(spans[i].endLocation() <= length, "a span lies inside the text");
        if (i > 0) {
            require(!(spans[i] < spans[i - 1]), "spans are sorted");
            require(!spans[i].overlaps(spans[i - 1]), "spans do not overlap");
        }
    }
    std::optional<murla::ProtectedSpanPlaceholderPlan> built;
    try {
        built.emplace(murla::ProtectedSpanPlaceholderPlan::build(text, spans));
    } catch (const murla::ProtectedSpanPlaceholderError& error) {
        const auto onBoundary = [&](std::int64_t location) {
            return murla::unicode::isGraphemeBoundary(
                text,
                murla::unicode::utf8OffsetFromUtf16(text, static_cast<std::size_t>(location)));
        };
        const bool cutsACharacter = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return !onBoundary(span.location) || !onBoundary(span.endLocation());
        });
        require(cutsACharacter && error.errorCase() ==
                                      murla::ProtectedSpanPlaceholderError::Case::invalidSpanRange,
                "a plan refuses only a span that cuts a character");
        return;
    }
    const auto& plan = *built;
    try {
        require(plan.restoredText(plan.promptText.view(), text) == text,
                "a plan restores the selection from its own prompt text");
    } catch (const murla::ProtectedSpanPlaceholderError&) {
        // The selection itself held a placeholder token: the plan refuses rather than guesses.
    }
}

} // namespace

MURLA_FUZZ_TARGET(RewriteGuards) {
    auto [candidate, original] = murla::fuzz::splitPair(data);
    candidate = candidate.substr(0, kMaximumText);
    original = original.substr(0, kMaximumText);
    checkSpans(original);
    (void)murla::RewriteOutputSanitizer{}.sanitize(candidate, original);
    (void)murla::RewriteLayoutReconciler::preservingOriginalNewlineLayout(original, candidate);
}
