#pragma once

// Which on-device engine local dictation uses when no Whisper model is chosen for it.

#include "base/Enum.hpp"

#include <array>

namespace murla {

enum class LocalSpeechRecognitionEngine { parakeet, whisper };

template <> struct EnumTable<LocalSpeechRecognitionEngine> {
    static constexpr std::array entries{
        EnumEntry{LocalSpeechRecognitionEngine::parakeet, "parakeet"},
        EnumEntry{LocalSpeechRecognitionEngine::whisper, "whisper"},
    };
};

} // namespace murla
