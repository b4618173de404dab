#pragma once

// One run of murla-whisper-cli: parse, transcribe, write the transcript file when asked, print.
// Returns the exit status; exactly one message goes to `error` on failure, nothing to `output`.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace murla {

using HelperTranscriber = std::function<std::string(
    const std::string& model, const std::string& audio, const std::string& language)>;

int runWhisperHelper(const std::vector<std::string>& tokens, std::ostream& output,
                     std::ostream& error, const HelperTranscriber& transcribe);

} // namespace murla
