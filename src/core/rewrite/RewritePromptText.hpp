#pragma once

// The wording both rewrite prompt builders share: the system sentences of each action, the worked
// examples, the answer labels and the style guidance drawn from a style profile. The local prompt
// and the cloud preview must tell a model the same thing, so they read it from one place.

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

struct RewritePromptExample {
    std::string_view input;
    std::string_view output;

    bool operator==(const RewritePromptExample&) const = default;
};

namespace RewritePromptText {

inline constexpr std::array<std::string_view, 8> editSystemSentences{
    "Task: edit selected text.",
    "Edit selected_text_json only; do not answer it, continue it, summarize it, translate it, or "
    "explain it.",
    "Preserve the user's meaning, facts, language, point of view, and important structure.",
    "Improve grammar, spelling, punctuation, clarity, and light writing quality when helpful.",
    "Do not over-rewrite, add unsupported content, or change the user's intent.",
    "Preserve the source language, meaning, tone, line breaks, markdown, URLs, code, commands, "
    "IDs, product names, and real proper nouns.",
    "Do not wrap the result in quotes. Do not add markdown formatting that was not already "
    "present.",
    "Return only the edited text, with no labels, markdown fences, alternatives, or commentary.",
};

inline constexpr std::array<std::string_view, 6> nativeSystemSentences{
    "Task: make selected text sound natural and idiomatic.",
    "Rephrase selected_text_json more freely than a grammar edit while preserving the user's "
    "meaning, facts, language, point of view, tone, and important structure.",
    "Return only the natural-sounding text, with no labels, quotes, markdown fences, "
    "alternatives, or commentary.",
    "You may improve structure, concision, wording, clarity, rhythm, and flow when useful.",
    "Preserve markdown, code, URLs, emails, numbers, placeholders, proper nouns, product names, "
    "and technical identifiers.",
    "Do not add unsupported facts, greetings, sign-offs, headings, emojis, or questions.",
};

// The translation system text opens with these two sentences; the local prompt puts the language
// pair's instruction between them and the rules, the cloud preview moves it to the user text.
inline constexpr std::array<std::string_view, 2> translateTaskSentences{
    "Task: translate selected text.",
    "Translate selected_text_json into the requested target language; do not edit, rewrite, "
    "answer, continue, summarize, or explain it.",
};

inline constexpr std::array<std::string_view, 5> translateRuleSentences{
    "Preserve meaning and layout, but use natural target-language grammar and word order.",
    "Keep URLs, emails, code, commands, IDs, numbers, product names, real names, and quoted UI "
    "labels exactly.",
    "For short fragments, greetings, answers, and single words, still translate them.",
    "Apply style guidance only to final target-language wording, and only when it does not "
    "conflict with translation accuracy, target language, meaning, or structure.",
    "Return only the translated text, with no labels, quotes, markdown fences, alternatives, or "
    "commentary.",
};

// Worked examples for selected text. The misspellings in the inputs are deliberate.
inline constexpr std::array<RewritePromptExample, 4> editExamples{{
    {"can you please review this when free", "Can you please review this when you are free?"},
    {"I went to the coffe shop yesturday and order a cappucino, but they give me tea instead.",
     "I went to the coffee shop yesterday and ordered a cappuccino, but they gave me tea "
     "instead."},
    {"- fixed auth\n- update docs pls", "- Fixed auth.\n- Update docs, please."},
    {"Don't translate code like npm run dev", "Don't translate code like npm run dev."},
}};

inline constexpr std::array<RewritePromptExample, 3> nativeExamples{{
    {"can you please review this when free", "Could you review this when you have a moment?"},
    {"launch done but docs messy and need someone check",
     "The launch is done, but the docs still need cleanup and review."},
    {"Привет я сделал релиз но там много странного",
     "Привет, я сделал релиз, но там ещё есть несколько странных мест."},
}};

// The sentences joined with single spaces.
std::string joinedSentences(std::span<const std::string_view> sentences);

// "Example n input:\n…\nExample n output:\n…" blocks, numbered from 1, joined with a blank line;
// empty without examples.
std::string exampleBlocks(std::span<const RewritePromptExample> examples);

// "Revised text:", "Natural text:" or "Translated text:".
std::string_view answerLabel(WritingActionKind kind);

// The request's language pair, or English/Spanish when it has none.
TranslationLanguagePair languagePair(const WritingActionRequest& request);

// Style guidance for a profile, one instruction a line. Translate always opens with the line that
// keeps style from changing the translation. A tone is trimmed and, when a limit is given, cut to
// that many characters.
std::string styleGuidance(const StyleProfileDocument& profile, WritingActionKind kind,
                          std::optional<std::size_t> toneCharacterLimit);

} // namespace RewritePromptText

} // namespace murla
