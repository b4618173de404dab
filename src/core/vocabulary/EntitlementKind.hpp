#pragma once

// The cloud features of an account. The raw values are also the keys under which the cloud
// session reports each feature's availability.

#include "base/Enum.hpp"

#include <array>

namespace murla {

enum class EntitlementKind { cloudText, cloudVoice, cloudVoicePolish, styleRefinementCloud };

template <> struct EnumTable<EntitlementKind> {
    static constexpr std::array entries{
        EnumEntry{EntitlementKind::cloudText, "cloud_text"},
        EnumEntry{EntitlementKind::cloudVoice, "cloud_voice"},
        EnumEntry{EntitlementKind::cloudVoicePolish, "cloud_voice_polish"},
        EnumEntry{EntitlementKind::styleRefinementCloud, "style_refinement_cloud"},
    };
};

} // namespace murla
