#pragma once

#include "base/Enum.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"
#include "core/vocabulary/RewritePreviewFormatPreservingReconstructionSource.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

enum class RichSelectionCaptureReadinessOutcome {
    denied,
    metadataOnly,
    richPayloadReadReady,
};

template <> struct EnumTable<RichSelectionCaptureReadinessOutcome> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureReadinessOutcome::denied, "denied"},
        EnumEntry{RichSelectionCaptureReadinessOutcome::metadataOnly, "metadata_only"},
        EnumEntry{RichSelectionCaptureReadinessOutcome::richPayloadReadReady,
                  "rich_payload_read_ready"},
    };
};

enum class RichSelectionCaptureReadinessAction {
    keepPlainText,
    keepMetadataOnly,
    allowNonLiveRichPayloadRead,
};

template <> struct EnumTable<RichSelectionCaptureReadinessAction> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureReadinessAction::keepPlainText, "keep_plain_text"},
        EnumEntry{RichSelectionCaptureReadinessAction::keepMetadataOnly, "keep_metadata_only"},
        EnumEntry{RichSelectionCaptureReadinessAction::allowNonLiveRichPayloadRead,
                  "allow_non_live_rich_payload_read"},
    };
};

enum class RichSelectionCaptureReadinessDenialReason {
    liveEditingDenied,
    noSelectionMetadata,
    plainTextOnly,
    noRichRepresentation,
    embeddedObjectPlaceholderPresent,
    appPrivateFlavorPresent,
    richPayloadReadForbidden,
};

template <> struct EnumTable<RichSelectionCaptureReadinessDenialReason> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionCaptureReadinessDenialReason::liveEditingDenied,
                  "live_editing_denied"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::noSelectionMetadata,
                  "no_selection_metadata"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::plainTextOnly, "plain_text_only"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::noRichRepresentation,
                  "no_rich_representation"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::embeddedObjectPlaceholderPresent,
                  "embedded_object_placeholder_present"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::appPrivateFlavorPresent,
                  "app_private_flavor_present"},
        EnumEntry{RichSelectionCaptureReadinessDenialReason::richPayloadReadForbidden,
                  "rich_payload_read_forbidden"},
    };
};

// How far one captured selection may be used. The readiness check that fills it (and keeps the
// facts consistent with the outcome) belongs to the capture policy; the preview planners only
// read the source, the kinds, the two markers and whether the rich payload may be read.
struct RichSelectionCaptureReadinessResult {
    RichSelectionCaptureReadinessOutcome outcome = RichSelectionCaptureReadinessOutcome::denied;
    RichSelectionCaptureReadinessAction action = RichSelectionCaptureReadinessAction::keepPlainText;
    std::optional<RichSelectionCaptureReadinessDenialReason> denialReason;
    RewritePreviewFormatPreservingReconstructionSource source =
        RewritePreviewFormatPreservingReconstructionSource::liveEditing;
    RichSelectionCaptureMode policyMode = RichSelectionCaptureMode::plainTextOnly;
    std::vector<SelectionRepresentationKind> representationKinds;
    std::vector<SelectionPasteboardFlavorCapability> capabilityLabels;
    std::optional<std::int64_t> itemCount;
    bool containsEmbeddedObjectPlaceholder = false;
    bool containsAppPrivateFlavor = false;
    bool canReadRichPayload = false;
    bool canMutateClipboard = false;
    bool canUseLiveSelection = false;
    bool producedRichPayload = false;

    bool operator==(const RichSelectionCaptureReadinessResult&) const = default;
};

} // namespace murla
