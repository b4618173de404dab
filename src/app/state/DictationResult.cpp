/*
 * Chooses the text to show for a dictation by trying three optional texts in turn, trimming each
 * before testing it so that one made only of whitespace gives way to the next.
 */
#include "app/state/DictationResult.hpp"

#include "base/Unicode.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"

namespace murla {

std::string DictationResult::displayText() const {
    const std::string result = resultText.value_or(std::string());
    std::string shown =
        unicode::trim(postProcessingMode == DictationPostProcessingMode::pure
                          ? result
                          : RewriteOutputSanitizer::normalizingGeneratedLongDashes(result));
    if (!shown.empty()) {
        return shown;
    }
    shown = unicode::trim(RewriteOutputSanitizer::normalizingGeneratedLongDashes(
        polishedText.value_or(std::string())));
    if (!shown.empty()) {
        return shown;
    }
    // The last candidate needs no test: a missing or blank transcript gives an empty string.
    return transcript ? unicode::trim(*transcript) : std::string();
}

} // namespace murla
