#pragma once

// Style prompt refinement: the user's written feedback on a rewrite becomes a proposed change of
// the style profile (a note, prompt text to append and terms to add), drafted on the device or
// suggested by the cloud.

#include "base/Enum.hpp"
#include "core/wire/StyleFeedbackSuggestion.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// Where a refinement suggestion comes from.
enum class StylePromptRefinementExecutionMode { localDraft, cloudAI };

template <> struct EnumTable<StylePromptRefinementExecutionMode> {
    static constexpr std::array entries{
        EnumEntry{StylePromptRefinementExecutionMode::localDraft, "localDraft"},
        EnumEntry{StylePromptRefinementExecutionMode::cloudAI, "cloudAI"},
    };
};

struct StylePromptRefinementDraftBuilder {
    static constexpr std::size_t maximumFeedbackCharacters = 4000;
    static constexpr std::size_t maximumPromptAppendCharacters = 1000;
    static constexpr std::size_t maximumDictionaryAdditions = 20;
    static constexpr std::size_t maximumQuotedTermCharacters = 80;

    // One line of at most 1,000 characters.
    static std::string normalizedFeedback(std::string_view text);
    // The terms the user put in double quotes or backticks, at most 20. Typographic quotes do not
    // count, and a quote left open at the end is dropped.
    static std::vector<Text> dictionaryAdditions(std::string_view text);
    // None for blank feedback. The note doubles as the prompt text to append, and the terms come
    // from the note, so a quote cut by its length limit is lost.
    static std::optional<StyleFeedbackSuggestion> suggestion(std::string_view feedback);
};

struct StylePromptRefinementPatchSummary {
    // "adds 1 prompt note, adds 3 dictionary terms", or "no profile changes".
    static std::string summary(const std::optional<Text>& customPromptAppend,
                               const std::vector<Text>& dictionaryAdditions);
};

} // namespace murla
