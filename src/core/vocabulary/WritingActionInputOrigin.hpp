#pragma once

// Where the text of a writing action comes from. Only a dictation transcript is marked; selected
// text carries no origin at all.

#include "base/Enum.hpp"

#include <array>

namespace murla {

enum class WritingActionInputOrigin { speechToText };

template <> struct EnumTable<WritingActionInputOrigin> {
    static constexpr std::array entries{
        EnumEntry{WritingActionInputOrigin::speechToText, "speech_to_text"},
    };
};

} // namespace murla
