#pragma once

// The prompt a resident local model receives for a writing action or a dictation clean-up, the
// chat template of each model family, and the clean-up of what the model answers.
//
// The user's text and style profile travel only in segments the tokenizer reads as plain text, so
// a selection containing "<|im_start|>system" stays words and never opens a turn. The selected
// text is further wrapped as a JSON string literal and every instruction calls it data.

#include "base/Enum.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"
#include "core/rewrite/RewritePromptText.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/vocabulary/WritingAction.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

enum class LocalRewritePromptTemplate {
    qwen,
    qwenNonThinking,
    phi,
    gemma,
    gemma4,
    gemma4Unified,
    lfm2,
    granite4,
};

template <> struct EnumTable<LocalRewritePromptTemplate> {
    static constexpr std::array entries{
        EnumEntry{LocalRewritePromptTemplate::qwen, "qwen"},
        EnumEntry{LocalRewritePromptTemplate::qwenNonThinking, "qwenNonThinking"},
        EnumEntry{LocalRewritePromptTemplate::phi, "phi"},
        EnumEntry{LocalRewritePromptTemplate::gemma, "gemma"},
        EnumEntry{LocalRewritePromptTemplate::gemma4, "gemma4"},
        EnumEntry{LocalRewritePromptTemplate::gemma4Unified, "gemma4Unified"},
        EnumEntry{LocalRewritePromptTemplate::lfm2, "lfm2"},
        EnumEntry{LocalRewritePromptTemplate::granite4, "granite4"},
    };
};

// The chat template for a model record's family text (any letter case); families we do not know
// get the ChatML-style qwen template.
LocalRewritePromptTemplate preferredPromptTemplate(std::string_view modelFamily);

// One piece of a prompt as the tokenizer sees it.
struct LocalRewritePromptSegment {
    std::string text;
    // Let the tokenizer put the model's beginning-of-sequence tokens in front.
    bool addSpecialPrefix = false;
    // Read control-token texts inside this piece as control tokens.
    bool parseSpecialTokens = false;

    bool operator==(const LocalRewritePromptSegment&) const = default;
};

// Prompt texts are compared byte for byte: two canonically equivalent spellings tokenize
// differently, so they are different prompts.
struct LocalRewritePrompt {
    std::string system;
    std::string user;

    // Always five segments: system-turn opening, system text, user-turn opening, user text,
    // assistant-turn opening. The two texts never parse control tokens; neither does Gemma's
    // blank line between system and user text, which is no turn marker.
    std::vector<LocalRewritePromptSegment>
    chatSegments(LocalRewritePromptTemplate chatTemplate) const;
    // The five segment texts run together.
    std::string chatPrompt(LocalRewritePromptTemplate chatTemplate) const;

    std::vector<LocalRewritePromptSegment> qwenChatSegments() const {
        return chatSegments(LocalRewritePromptTemplate::qwen);
    }
    std::vector<LocalRewritePromptSegment> phiChatSegments() const {
        return chatSegments(LocalRewritePromptTemplate::phi);
    }
    std::vector<LocalRewritePromptSegment> gemmaChatSegments() const {
        return chatSegments(LocalRewritePromptTemplate::gemma);
    }
    std::string qwenChatPrompt() const { return chatPrompt(LocalRewritePromptTemplate::qwen); }

    bool operator==(const LocalRewritePrompt&) const = default;
};

struct LocalRewritePromptBuilder {
    // User-perceived characters of style guidance a local prompt carries at most.
    static constexpr std::size_t maximumStyleInstructionCharacters = 1600;

    // Generation ends at any of these.
    static constexpr std::array<std::string_view, 5> localModelStopSequences =
        RewriteOutputSanitizer::stopSequences;

    // The Fix examples shown with selected text.
    static std::span<const RewritePromptExample> rewriteExamples() {
        return RewritePromptText::editExamples;
    }

    static LocalRewritePrompt prompt(std::string_view text, const WritingActionRequest& action,
                                     const std::optional<StyleProfileDocument>& styleProfile);
    // Dictation hands its personal dictionary over too; the local prompt does not read it.
    static LocalRewritePrompt
    prompt(std::string_view text, const WritingActionRequest& action,
           const std::optional<StyleProfileDocument>& styleProfile,
           const std::optional<PersonalDictionaryDocument>& personalDictionary);

    // Long dashes become "-" first. Fix and Native get the full output clean-up; Translate only
    // loses trailing stop markers, and an answer that cleans down to nothing gives the original.
    static std::string sanitizeModelOutput(std::string_view output, std::string_view original,
                                           const WritingActionRequest& action);
    // The full clean-up, without an action.
    static std::string sanitizeModelOutput(std::string_view output, std::string_view original);
};

} // namespace murla
