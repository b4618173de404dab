/*
 * Assembles prompt strings for a writing action from fixed sentences, worked examples and the
 * user's style profile. Every function works only from its arguments and returns a new value, so
 * none depends on another having run first. The action kind selects the answer label and the style
 * wording, where translation gets stricter phrasing than the other actions.
 */
#include "core/rewrite/RewritePromptText.hpp"

#include "base/Unicode.hpp"
#include "core/styles/StylePresetCatalog.hpp"

namespace murla::RewritePromptText {

std::string joinedSentences(std::span<const std::string_view> sentences) {
    std::string out;
    for (const auto sentence : sentences) {
        // The space depends on the text so far, not on the position, so empty sentences at the
        // start leave no leading blank.
        if (!out.empty()) {
            out += ' ';
        }
        out += sentence;
    }
    return out;
}

std::string exampleBlocks(std::span<const RewritePromptExample> examples) {
    std::string out;
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (i > 0) {
            out += "\n\n";
        }
        out += "Example " + number + " input:\n";
        out += examples[i].input;
        out += "\nExample " + number + " output:\n";
        out += examples[i].output;
    }
    return out;
}

std::string_view answerLabel(WritingActionKind kind) {
    switch (kind) {
    case WritingActionKind::edit:
        return "Revised text:";
    case WritingActionKind::native:
        return "Natural text:";
    case WritingActionKind::translate:
        return "Translated text:";
    }
    // Reached only by a value outside the three cases, which is then labelled like an edit.
    return "Revised text:";
}

TranslationLanguagePair languagePair(const WritingActionRequest& request) {
    return request.translationPair.value_or(TranslationLanguagePair::defaultPair());
}

// Collects whole lines in a fixed order: translation guard, tone, preferred terms, custom note. A
// part that is absent or empty after clean-up adds no line, so an edit with a bare profile yields
// an empty string.
std::string styleGuidance(const StyleProfileDocument& profile, WritingActionKind kind,
                          std::optional<std::size_t> toneCharacterLimit) {
    const bool translating = kind == WritingActionKind::translate;
    std::vector<std::string> lines;
    if (translating) {
        lines.emplace_back("Apply style after translation, only to the final target-language "
                           "wording; do not let style guidance change the target language, "
                           "meaning, or structure.");
    }
    if (profile.tone) {
        std::string tone = unicode::trim(profile.tone->view());
        if (!tone.empty()) {
            if (toneCharacterLimit) {
                // Trimming comes first so that outer blanks do not use up the limit, which counts
                // graphemes rather than bytes and so never splits a character.
                tone = unicode::graphemePrefix(tone, *toneCharacterLimit);
            }
            lines.push_back((translating ? "Use this tone in the translated text when it fits: "
                                         : "Use this tone: ") +
                            tone + ".");
        }
    }
    const std::vector<Text> terms =
        StylePresetTextNormalizer::normalizedDictionary(profile.dictionary);
    if (!terms.empty()) {
        std::string line = translating
                               ? "Use these preferred terms when they are natural target-language "
                                 "terms, names, brands, or identifiers; do not leave "
                                 "source-language words untranslated solely because they appear "
                                 "here: "
                               : "Preserve these preferred terms exactly when relevant: ";
        // Terms "Qt" and "CMake" end the line as "Qt, CMake."
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (i > 0) {
                line += ", ";
            }
            line += terms[i].str();
        }
        line += ".";
        lines.push_back(std::move(line));
    }
    if (profile.customPrompt) {
        std::string prompt =
            StylePresetTextNormalizer::normalizedPrompt(profile.customPrompt->view());
        if (!prompt.empty()) {
            // Unlike the tone and terms lines, the note gets no added period.
            lines.push_back(translating ? "Style note for target-language wording only: " + prompt
                                        : std::move(prompt));
        }
    }
    std::string joined;
    for (const auto& line : lines) {
        // No collected line is empty, so this test puts a break between every two lines and none
        // at either end.
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += line;
    }
    return joined;
}

} // namespace murla::RewritePromptText
