#pragma once

// The processing route of dictation and (through the automatic execution policy) of writing
// actions.

#include "base/Enum.hpp"

#include <array>

namespace murla {

enum class ProcessingMode { cloud, local };

template <> struct EnumTable<ProcessingMode> {
    static constexpr std::array entries{
        EnumEntry{ProcessingMode::cloud, "cloud"},
        EnumEntry{ProcessingMode::local, "local"},
    };
};

} // namespace murla
