#pragma once

// The checks a model's answer to a writing action goes through before it is shown: a wrapper or
// label around the text removed, an unchanged Fix replaced by the known correction of a short test
// sentence, the selection's line layout put back, small unasked-for fixes undone, and an
// unchanged Translate of a short phrase replaced from the built-in table; last, the white space
// around the selection kept where the answer's is shorter. Each guard that changes
// the candidate reports one activity entry naming the provider ("local" or "cloud").
//
// Every comparison is against the model input (the protected text, placeholders included), not
// against the selection as the user sees it. Pure apart from the activity callback.

#include "core/vocabulary/WritingAction.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace murla {

class RewriteOutputGuards {
public:
    // Receives the kind and summary of each activity entry, in the order the guards run.
    using Record = std::function<void(const std::string& kind, const std::string& summary)>;

    RewriteOutputGuards(bool ignoreSmallFixes, Record record);

    // The whole chain of the request's action over the model's text (long dashes normalised
    // first).
    std::string guarded(const WritingActionRequest& request, std::string_view original,
                        std::string_view modelText, std::string_view provider) const;

    std::string sanitizedProviderRewriteCandidate(std::string_view original,
                                                  std::string_view candidate,
                                                  std::string_view provider) const;
    std::string obviousGrammarFallbackIfProviderReturnedUnchanged(std::string_view original,
                                                                  std::string_view candidate,
                                                                  std::string_view provider) const;
    std::string smallFixFilteredProviderRewriteCandidate(std::string_view original,
                                                         std::string_view candidate,
                                                         std::string_view provider) const;
    std::string shortTranslationFallbackIfProviderReturnedUnchanged(
        std::string_view original, std::string_view candidate, const WritingActionRequest& request,
        std::string_view provider) const;

    // `candidate` with the white space at either end of `original` where its own is shorter
    // (none of it when it holds nothing else).
    static std::string keepingSelectionsOuterWhiteSpace(std::string_view original,
                                                        std::string_view candidate);

    // Trimmed, every run of white space one blank. Two texts count as the same answer when these
    // forms are equal.
    static std::string normalizedRewriteComparison(std::string_view text);

private:
    // The chain before the selection's outer white space is put back.
    std::string chained(const WritingActionRequest& request, std::string_view original,
                        std::string_view modelText, std::string_view provider) const;

    bool ignoreSmallFixes_;
    Record record_;
};

} // namespace murla
