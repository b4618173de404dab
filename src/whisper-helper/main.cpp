// murla-whisper-cli: transcribes one audio file with whisper.cpp and exits.

#include "whisper-helper/HelperMain.hpp"
#include "whisper-helper/WhisperTranscription.hpp"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> tokens(argv + std::min(argc, 1), argv + argc);
    std::exit(murla::runWhisperHelper(tokens, std::cout, std::cerr, murla::transcribeWithWhisper));
}
