/*
 * Turns a failure case and its detail into the sentence the user reads. The factories pick the
 * case and fill in either a subject or a count, and the constructor composes the message once, so
 * reading it later needs no further formatting.
 */
#include "app/inference/LocalTextModelRunnerError.hpp"

namespace murla {

namespace {

std::string runnerMessage(LocalTextModelRunnerError::Case errorCase, const std::string& subject,
                          std::int64_t count) {
    using Case = LocalTextModelRunnerError::Case;
    // There is no default label, so a compiler that checks switches can point out a new case
    // without a message. The empty string after the switch is reached only by a value outside the
    // enumeration.
    switch (errorCase) {
    case Case::modelFileMissing:
        return "Local model file is missing: " + subject + ".";
    case Case::modelLoadFailed:
        return "Murla could not load local model " + subject + ".";
    case Case::contextLoadFailed:
        return "Murla could not create a local runtime context for " + subject + ".";
    case Case::promptTooLong:
        // The one message that uses the count: 5000 gives "(5000 prompt tokens)".
        return "The selected text is too long for the current local model context (" +
               std::to_string(count) + " prompt tokens).";
    case Case::tokenizationFailed:
        return "Murla could not tokenize the local rewrite prompt.";
    case Case::decodeFailed:
        return "The local model stopped while generating the correction.";
    case Case::logitsUnavailable:
        return "The local model did not return token scores.";
    case Case::generationLimitReached:
        return "The local model reached its output limit. Try a shorter selection; the incomplete "
               "answer was not applied.";
    case Case::residentSlotUnavailable:
        return "Murla could not access the resident local model slot.";
    }
    return {};
}

} // namespace

// The message is built from the member subject_, since the parameter has been moved from by then.
// This relies on message_ being declared after the other members, because members are initialised
// in declaration order.
LocalTextModelRunnerError::LocalTextModelRunnerError(Case errorCase, std::string subject,
                                                     std::int64_t count)
    : case_(errorCase), subject_(std::move(subject)), count_(count),
      message_(runnerMessage(errorCase, subject_, count)) {}

LocalTextModelRunnerError LocalTextModelRunnerError::modelFileMissing(std::string path) {
    return {Case::modelFileMissing, std::move(path), 0};
}

LocalTextModelRunnerError LocalTextModelRunnerError::modelLoadFailed(std::string modelID) {
    return {Case::modelLoadFailed, std::move(modelID), 0};
}

LocalTextModelRunnerError LocalTextModelRunnerError::contextLoadFailed(std::string modelID) {
    return {Case::contextLoadFailed, std::move(modelID), 0};
}

LocalTextModelRunnerError LocalTextModelRunnerError::promptTooLong(std::int64_t promptTokenCount) {
    // The subject stays empty here; the size of the prompt is the only detail.
    return {Case::promptTooLong, {}, promptTokenCount};
}

} // namespace murla
