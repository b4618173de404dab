/*
 * Maps each post-processing mode to its picker texts and to the writing action that carries it
 * out. The functions hold no state, and a new mode has to be added to each switch.
 */
#include "core/vocabulary/DictationPostProcessingMode.hpp"

namespace murla {

std::string_view displayName(DictationPostProcessingMode mode) {
    switch (mode) {
    case DictationPostProcessingMode::pure:
        return "Pure";
    case DictationPostProcessingMode::fix:
        return "Fix";
    case DictationPostProcessingMode::native:
        return "Native";
    }
    // Reached only by a value that is not one of the enumerators; the result is then an empty
    // view.
    return {};
}

std::string_view summary(DictationPostProcessingMode mode) {
    switch (mode) {
    case DictationPostProcessingMode::pure:
        return "Use the speech-to-text transcript as-is. No writing model or cloud text "
               "processing is used.";
    case DictationPostProcessingMode::fix:
        return "Correct likely recognition errors, punctuation, capitalization, and grammar "
               "while preserving your wording and meaning.";
    case DictationPostProcessingMode::native:
        return "Correct likely recognition errors, then make the text sound natural and "
               "idiomatic while preserving your meaning.";
    }
    return {};
}

bool requiresRewriteModel(DictationPostProcessingMode mode) {
    // Written as an exclusion, so a new mode counts as needing a model until it is exempted here.
    // This has to agree with writingActionKind(), where pure alone has no action.
    return mode != DictationPostProcessingMode::pure;
}

std::optional<WritingActionKind> writingActionKind(DictationPostProcessingMode mode) {
    switch (mode) {
    case DictationPostProcessingMode::pure:
        return std::nullopt;
    case DictationPostProcessingMode::fix:
        return WritingActionKind::edit;
    case DictationPostProcessingMode::native:
        return WritingActionKind::native;
    }
    return std::nullopt;
}

} // namespace murla
