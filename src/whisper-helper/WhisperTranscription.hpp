#pragma once

// One whole-file transcription with whisper.cpp: decode the audio, load the model, greedy
// decoding over all samples without timestamps or conditioning on earlier text, segments joined
// and their white space normalised.

#include <string>
#include <vector>

namespace murla {

// Throws WhisperHelperError, or the audio reader's errors.
std::string transcribeWithWhisper(const std::string& modelPath, const std::string& audioPath,
                                  const std::string& language);

// Processors minus two, kept between 2 and 8.
int whisperThreadCount(unsigned processors);

// The segment texts joined as they are, trimmed, and every run of white space made one space.
std::string joinedTranscript(const std::vector<std::string>& segments);

} // namespace murla
