#pragma once

// Finding the protected stretches of a selection, and the placeholder plan that hides them from a
// language model and puts them back into its answer.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/ProtectedSpan.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murla {

// Sorted, non-overlapping spans of the text; an earlier kind of pass wins every overlap.
// Throws RegexTimeout when a pattern runs out of time: the text is from another application
// and must then be treated as unclassifiable, never as free of references.
std::vector<ProtectedSpan> classifyProtectedSpans(std::string_view text);
// Whether the text holds an e-mail address or a link. Throws RegexTimeout like the above.
bool containsProtectedReference(std::string_view text);

// Carries no user text: callers pick their own message.
class ProtectedSpanPlaceholderError : public std::exception {
public:
    enum class Case {
        invalidSpanRange,
        overlappingSpan,
        missingPlaceholder,
        duplicatedPlaceholder
    };

    static ProtectedSpanPlaceholderError invalidRange(const ProtectedSpan& span);
    static ProtectedSpanPlaceholderError overlapping(const ProtectedSpan& span);
    static ProtectedSpanPlaceholderError missing(std::string placeholder);
    static ProtectedSpanPlaceholderError duplicated(std::string placeholder);

    Case errorCase() const { return case_; }
    // The span of invalidSpanRange and overlappingSpan.
    std::optional<ProtectedSpan> span() const;
    // The token of missingPlaceholder and duplicatedPlaceholder.
    std::optional<std::string> placeholder() const;

    const char* what() const noexcept override;
    bool operator==(const ProtectedSpanPlaceholderError& other) const;

private:
    ProtectedSpanPlaceholderError(Case errorCase, std::variant<ProtectedSpan, std::string> payload)
        : case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    std::variant<ProtectedSpan, std::string> payload_;
};

struct ProtectedSpanPlaceholder {
    ProtectedSpan span;      // the stretch of the source text
    std::string placeholder; // the token that replaced it

    bool operator==(const ProtectedSpanPlaceholder&) const = default;
};

struct ProtectedSpanPlaceholderPlan {
    Text promptText; // the source text with every planned span replaced by its token
    std::vector<ProtectedSpanPlaceholder> placeholders; // ascending span order

    // Replaces the given spans (sorted first) by tokens "[[MURLA_PROTECTED_<KIND>_<n>]]".
    // Throws ProtectedSpanPlaceholderError for an empty, out-of-range, off-boundary or
    // overlapping span.
    static ProtectedSpanPlaceholderPlan build(std::string_view text,
                                              std::vector<ProtectedSpan> spans);
    // As above with the spans of classify(); may also throw RegexTimeout.
    static ProtectedSpanPlaceholderPlan build(std::string_view text);
    // Shields e-mail addresses and links only; no plan when the text has none. May throw
    // ProtectedSpanPlaceholderError or RegexTimeout.
    static std::optional<ProtectedSpanPlaceholderPlan>
    protectedReferencePlan(std::string_view text);

    // Puts the source stretches back into a model's answer. Every token must occur exactly once;
    // that is checked for all tokens before anything is replaced.
    std::string restoredText(std::string_view rewrittenText, std::string_view originalText) const;

    // "protected placeholders: email_address=1,url=2" (or "...: none"); counts only.
    std::string metadataSummary() const;

    bool operator==(const ProtectedSpanPlaceholderPlan&) const = default;
};

} // namespace murla
