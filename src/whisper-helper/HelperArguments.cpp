/*
 * Turns the helper's tokens into a HelperArguments value in one pass, then checks that the two
 * required paths are there. Options with a path share the value step at the end of the loop; the
 * others finish in their own branch.
 */
#include "whisper-helper/HelperArguments.hpp"

#include "whisper-helper/WhisperHelperError.hpp"

namespace murla {

namespace {

WhisperHelperError invalid(const std::string& message) {
    return WhisperHelperError::invalidArguments(message + "\n" + HelperArguments::kUsage);
}

} // namespace

// A value is never checked for looking like an option: "-m -f a.wav" makes "-f" the model path and
// then fails on "a.wav" as unknown. When an option is repeated, the last value wins.
HelperArguments HelperArguments::parse(const std::vector<std::string>& tokens) {
    HelperArguments arguments;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        std::optional<std::string>* target = nullptr;
        if (token == "-m") {
            target = &arguments.modelPath;
        } else if (token == "-f") {
            target = &arguments.audioPath;
        } else if (token == "-of") {
            target = &arguments.outputBasePath;
        } else if (token == "-l") {
            if (i + 1 == tokens.size()) {
                throw invalid("Missing value for " + token + ".");
            }
            arguments.language = tokens[++i];
            continue;
        } else if (token == "-otxt") {
            arguments.writeTextFile = true;
            continue;
        } else if (token == "-nt" || token == "-np") {
            // Accepted without effect: the transcription turns timestamps and printing off in any
            // case.
            continue;
        } else if (token == "-h" || token == "--help") {
            throw WhisperHelperError::invalidArguments(kUsage);
        } else {
            throw invalid("Unknown argument: " + token);
        }
        if (i + 1 == tokens.size()) {
            throw invalid("Missing value for " + token + ".");
        }
        *target = tokens[++i];
    }
    // runWhisperHelper dereferences both paths unchecked, so parse must not return without them.
    if (!arguments.modelPath || arguments.modelPath->empty()) {
        throw invalid("Missing -m <model-path>.");
    }
    if (!arguments.audioPath || arguments.audioPath->empty()) {
        throw invalid("Missing -f <audio-path>.");
    }
    return arguments;
}

} // namespace murla
