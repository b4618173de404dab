#pragma once

#include "base/Enum.hpp"

#include <array>
#include <optional>
#include <vector>

namespace murla {

// What a capture might do beyond reading the selection's plain text.
enum class RichSelectionCaptureOperation {
    pasteboardFlavorInventory,
    richPayloadRead,
    clipboardMutation,
};

template <> struct EnumTable<RichSelectionCaptureOperation> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureOperation::pasteboardFlavorInventory,
                  "pasteboard_flavor_inventory"},
        EnumEntry{RichSelectionCaptureOperation::richPayloadRead, "rich_payload_read"},
        EnumEntry{RichSelectionCaptureOperation::clipboardMutation, "clipboard_mutation"},
    };
};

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

enum class RichSelectionCaptureDenialReason {
    plainTextOnly,
    richPayloadReadForbidden,
    clipboardMutationForbidden,
};

template <> struct EnumTable<RichSelectionCaptureDenialReason> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureDenialReason::plainTextOnly, "plain_text_only"},
        EnumEntry{RichSelectionCaptureDenialReason::richPayloadReadForbidden,
                  "rich_payload_read_forbidden"},
        EnumEntry{RichSelectionCaptureDenialReason::clipboardMutationForbidden,
                  "clipboard_mutation_forbidden"},
    };
};

// The answer for one operation. An allowed decision never carries a reason; fields assigned
// later are not checked again.
struct RichSelectionCaptureDecision {
    RichSelectionCaptureOperation operation =
        RichSelectionCaptureOperation::pasteboardFlavorInventory;
    bool isAllowed = false;
    std::optional<RichSelectionCaptureDenialReason> denialReason;

    RichSelectionCaptureDecision() = default;
    RichSelectionCaptureDecision(RichSelectionCaptureOperation operation, bool isAllowed,
                                 std::optional<RichSelectionCaptureDenialReason> denialReason);

    static RichSelectionCaptureDecision allowed(RichSelectionCaptureOperation operation);
    static RichSelectionCaptureDecision denied(RichSelectionCaptureOperation operation,
                                               RichSelectionCaptureDenialReason reason);

    bool operator==(const RichSelectionCaptureDecision&) const = default;
};

// How much a capture may touch besides the plain text. The clipboard may never be changed,
// whatever the mode.
struct RichSelectionCapturePolicy {
    RichSelectionCaptureMode mode = RichSelectionCaptureMode::plainTextOnly;

    // One preset per mode.
    static const RichSelectionCapturePolicy plainTextOnly;
    static const RichSelectionCapturePolicy metadataOnly;
    static const RichSelectionCapturePolicy richPayloadRead;

    RichSelectionCaptureDecision decision(RichSelectionCaptureOperation operation) const;
    bool allows(RichSelectionCaptureOperation operation) const {
        return decision(operation).isAllowed;
    }
    // The granted operations in declaration order.
    std::vector<RichSelectionCaptureOperation> allowedOperations() const;

    bool operator==(const RichSelectionCapturePolicy&) const = default;
};

inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::plainTextOnly{
    RichSelectionCaptureMode::plainTextOnly};
inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::metadataOnly{
    RichSelectionCaptureMode::metadataOnly};
inline constexpr RichSelectionCapturePolicy RichSelectionCapturePolicy::richPayloadRead{
    RichSelectionCaptureMode::richPayloadRead};

} // namespace murla
