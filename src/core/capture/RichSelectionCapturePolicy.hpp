#pragma once

#include "base/Enum.hpp"

#include <array>

namespace murla {

// How far a selection capture may go beyond reading the plain text.
enum class RichSelectionCaptureMode {
    plainTextOnly,
    metadataOnly,
    richPayloadRead,
};

template <> struct EnumTable<RichSelectionCaptureMode> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureMode::plainTextOnly, "plain_text_only"},
        EnumEntry{RichSelectionCaptureMode::metadataOnly, "metadata_only"},
        EnumEntry{RichSelectionCaptureMode::richPayloadRead, "rich_payload_read"},
    };
};

struct RichSelectionCapturePolicy {
    RichSelectionCaptureMode mode = RichSelectionCaptureMode::plainTextOnly;

    // One preset per mode.
    static const RichSelectionCapturePolicy plainTextOnly;
    static const RichSelectionCapturePolicy metadataOnly;
    static const RichSelectionCapturePolicy richPayloadRead;

    bool operator==(const RichSelectionCapturePolicy&) const = default;
};

inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::plainTextOnly{
    RichSelectionCaptureMode::plainTextOnly};
inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::metadataOnly{
    RichSelectionCaptureMode::metadataOnly};
inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::richPayloadRead{
    RichSelectionCaptureMode::richPayloadRead};

} // namespace murla
