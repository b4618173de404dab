/*
 * Turns feedback into a profile patch and describes such a patch in words. suggestion() cleans the
 * feedback first and scans only the cleaned note for quoted terms, so text cut from the note
 * cannot supply a term. The summary normalises the terms it is given again and counts the result,
 * not the raw entries. No state is kept between calls.
 */
#include "core/styles/StylePromptRefinementDraftBuilder.hpp"

#include "base/Strings.hpp"
#include "base/Unicode.hpp"
#include "core/styles/StylePresetCatalog.hpp"

namespace murla {

std::string StylePromptRefinementDraftBuilder::normalizedFeedback(std::string_view text) {
    // This first cut bounds the text the normaliser has to work through. The second limit applies
    // to the normalised text, so it has to come after.
    const std::string head = unicode::graphemePrefix(text, maximumFeedbackCharacters);
    return unicode::graphemePrefix(StylePresetTextNormalizer::normalizedPrompt(head),
                                   maximumPromptAppendCharacters);
}

std::vector<Text> StylePromptRefinementDraftBuilder::dictionaryAdditions(std::string_view text) {
    std::vector<Text> terms;
    std::optional<std::string_view> delimiter;
    std::string collected;
    // Character by character: a quote mark carrying a combining mark is not a delimiter.
    for (const std::string_view character : unicode::graphemes(text)) {
        if (!delimiter) {
            if (character == "\"" || character == "`") {
                delimiter = character;
                collected.clear();
            }
            continue;
        }
        // Only the mark that opened the term closes it, so the other kind is plain text inside:
        // `say "hi"` in backticks gives the one term say "hi".
        if (character != *delimiter) {
            collected += character;
            continue;
        }
        delimiter.reset();
        std::string term = unicode::trim(collected);
        // An overlong term is dropped whole, not shortened: 80 characters pass, 81 do not.
        if (!term.empty() && unicode::graphemeCount(term) <= maximumQuotedTermCharacters) {
            terms.emplace_back(std::move(term));
        }
    }
    terms = StylePresetTextNormalizer::normalizedDictionary(terms);
    // Capping after normalising means that entries the normaliser drops take up no place.
    if (terms.size() > maximumDictionaryAdditions) {
        terms.resize(maximumDictionaryAdditions);
    }
    return terms;
}

std::optional<StyleFeedbackSuggestion>
StylePromptRefinementDraftBuilder::suggestion(std::string_view feedback) {
    std::string note = normalizedFeedback(feedback);
    if (note.empty()) {
        return std::nullopt;
    }
    StyleProfilePatch patch;
    // The note is copied here because the scan below still reads it; it is moved only in the
    // return.
    patch.customPromptAppend = Text(note);
    patch.dictionaryAdditions = dictionaryAdditions(note);
    return StyleFeedbackSuggestion{Text(std::move(note)), std::move(patch)};
}

std::string
StylePromptRefinementPatchSummary::summary(const std::optional<Text>& customPromptAppend,
                                           const std::vector<Text>& dictionaryAdditions) {
    std::vector<std::string> phrases;
    if (customPromptAppend && !unicode::isBlank(customPromptAppend->view())) {
        phrases.emplace_back("adds 1 prompt note");
    }
    const std::size_t count =
        StylePresetTextNormalizer::normalizedDictionary(dictionaryAdditions).size();
    if (count >= 1) {
        phrases.push_back("adds " + std::to_string(count) + " dictionary term" +
                          (count == 1 ? "" : "s"));
    }
    if (phrases.empty()) {
        return "no profile changes";
    }
    return join(phrases, ", ");
}

} // namespace murla
