#pragma once

#include "base/Enum.hpp"

#include <array>

namespace murla {

// Where a format-preserving rebuild of a preview would run: inside the live editing flow on a
// selection in another application, or in a helper outside that flow. Shared by the preview
// gate and the rich selection readiness records.
enum class RewritePreviewFormatPreservingReconstructionSource {
    liveEditing,
    nonLiveHelper,
};

template <> struct EnumTable<RewritePreviewFormatPreservingReconstructionSource> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewFormatPreservingReconstructionSource::liveEditing, "live_editing"},
        EnumEntry{RewritePreviewFormatPreservingReconstructionSource::nonLiveHelper,
                  "non_live_helper"},
    };
};

} // namespace murla
