#pragma once

// The clean-up applied to a dictation transcript: none (pure), or one of the writing actions run
// over the transcript.

#include "base/Enum.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace murla {

enum class DictationPostProcessingMode { pure, fix, native };

template <> struct EnumTable<DictationPostProcessingMode> {
    static constexpr std::array entries{
        EnumEntry{DictationPostProcessingMode::pure, "pure"},
        EnumEntry{DictationPostProcessingMode::fix, "fix"},
        EnumEntry{DictationPostProcessingMode::native, "native"},
    };
};

std::string_view displayName(DictationPostProcessingMode mode);
// The one-sentence explanation the post-processing picker shows.
std::string_view summary(DictationPostProcessingMode mode);
// Every mode but pure needs a local rewrite model on the local route.
bool requiresRewriteModel(DictationPostProcessingMode mode);
// The writing action that post-processes the transcript; fix runs edit, not a "fix" action.
std::optional<WritingActionKind> writingActionKind(DictationPostProcessingMode mode);

} // namespace murla
