#pragma once

// The helper's command line. The contract with the application is exact (every token compared
// as it stands, a value is whatever token follows its option), so it is read here by hand.

#include <optional>
#include <string>
#include <vector>

namespace murla {

struct HelperArguments {
    std::optional<std::string> modelPath;      // -m
    std::optional<std::string> audioPath;      // -f
    std::optional<std::string> outputBasePath; // -of
    bool writeTextFile = false;                // -otxt
    std::string language = "en";               // -l, passed on unchanged

    static constexpr const char* kUsage =
        "Usage: murla-whisper-cli -m <model-path> -f <audio-path> [-otxt -of <output-base>] [-nt] "
        "[-np] [-l <language>]";

    // The tokens after the program name. Throws WhisperHelperError (invalid arguments), also for
    // "-h"/"--help", whose message is the usage text.
    static HelperArguments parse(const std::vector<std::string>& tokens);

    bool operator==(const HelperArguments&) const = default;
};

} // namespace murla
