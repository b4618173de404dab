#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// The moment of a writing action that asks how to treat a selection's formatting.
enum class RichSelectionExecutionStage {
    capture,
    preview,
    apply,
};

template <> struct EnumTable<RichSelectionExecutionStage> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionExecutionStage::capture, "capture"},
        EnumEntry{RichSelectionExecutionStage::preview, "preview"},
        EnumEntry{RichSelectionExecutionStage::apply, "apply"},
    };
};

enum class RichSelectionExecutionOutcome {
    plainTextOnly,              // nothing rich was seen
    plainTextFallback,          // something rich was seen, the rewrite stays plain anyway
    richReadOnlyReview,         // the formatted selection may be shown, not applied
    formatPreservingApplyReady, // every approval is present
};

template <> struct EnumTable<RichSelectionExecutionOutcome> {
    static constexpr std::array entries{
        EnumEntry{RichSelectionExecutionOutcome::plainTextOnly, "plain_text_only"},
        EnumEntry{RichSelectionExecutionOutcome::plainTextFallback, "plain_text_fallback"},
        EnumEntry{RichSelectionExecutionOutcome::richReadOnlyReview, "rich_read_only_review"},
        EnumEntry{RichSelectionExecutionOutcome::formatPreservingApplyReady,
                  "format_preserving_apply_ready"},
    };
};

enum class RichSelectionExecutionReason {
    noSelectionMetadata,
    noRichRepresentation,
    ownerApprovalRequired,
    hostAppAuthorizationRequired,
    appPrivateFlavorPresent,
    embeddedObjectPlaceholderPresent,
    formatPreservingApplyApprovalRequired,
    rollbackEvidenceRequired,
    ownerApproved,
};

template <> struct EnumTable<RichSelectionExecutionReason> {
    using R = RichSelectionExecutionReason;
    static constexpr std::array entries{
        EnumEntry{R::noSelectionMetadata, "no_selection_metadata"},
        EnumEntry{R::noRichRepresentation, "no_rich_representation"},
        EnumEntry{R::ownerApprovalRequired, "owner_approval_required"},
        EnumEntry{R::hostAppAuthorizationRequired, "host_app_authorization_required"},
        EnumEntry{R::appPrivateFlavorPresent, "app_private_flavor_present"},
        EnumEntry{R::embeddedObjectPlaceholderPresent, "embedded_object_placeholder_present"},
        EnumEntry{R::formatPreservingApplyApprovalRequired,
                  "format_preserving_apply_approval_required"},
        EnumEntry{R::rollbackEvidenceRequired, "rollback_evidence_required"},
        EnumEntry{R::ownerApproved, "owner_approved"},
    };
};

struct RichSelectionExecutionRequest {
    std::optional<SelectionCaptureMetadata> metadata;
    RichSelectionExecutionStage stage = RichSelectionExecutionStage::capture;
    bool ownerApprovedLiveRead = false;
    bool ownerApprovedFormatPreservingApply = false;
    bool hostAppAuthorized = false;
    bool rollbackEvidenceAvailable = false;

    bool operator==(const RichSelectionExecutionRequest&) const = default;
};

// How one selection's formatting is treated at one stage, with the facts it rests on and the
// capabilities that follow. The deriving constructor and the decoder never let a decision claim
// more than its content and approvals allow; fields assigned later recompute nothing.
struct RichSelectionExecutionDecision {
    RichSelectionExecutionOutcome outcome = RichSelectionExecutionOutcome::plainTextOnly;
    RichSelectionExecutionReason reason = RichSelectionExecutionReason::noSelectionMetadata;
    RichSelectionExecutionStage stage = RichSelectionExecutionStage::preview;
    std::vector<SelectionRepresentationKind> representationKinds; // with the flavours' kinds
    std::vector<SelectionPasteboardFlavorCapability> capabilityLabels;
    std::optional<std::int64_t> itemCount;
    bool hasRichRepresentation = false; // formatting: attributed text, HTML or RTF
    bool containsEmbeddedObjectPlaceholder = false;
    bool containsAppPrivateFlavor = false;
    bool ownerApprovedLiveRead = false;
    bool ownerApprovedFormatPreservingApply = false;
    bool hostAppAuthorized = false;
    bool rollbackEvidenceAvailable = false;
    bool usesPlainTextFallback = false;
    bool canReadRichPayload = false;
    bool canRenderFormatPreservingPreview = false;
    bool canApplyFormatPreserving = false;
    bool canMutateClipboardForRichApply = false;
    bool requiresManualReview = false;
    bool producedRichPayload = false;     // reserved for a later step
    bool producedFormattedOutput = false; // reserved for a later step

    RichSelectionExecutionDecision() = default;
    // The requested outcome and reason count only where nothing else settles them: a ready
    // apply must be asked for explicitly, with the owner's approval as its reason.
    RichSelectionExecutionDecision(RichSelectionExecutionOutcome requestedOutcome,
                                   RichSelectionExecutionReason requestedReason,
                                   RichSelectionExecutionStage stage,
                                   const std::optional<SelectionCaptureMetadata>& metadata,
                                   bool ownerApprovedLiveRead,
                                   bool ownerApprovedFormatPreservingApply, bool hostAppAuthorized,
                                   bool rollbackEvidenceAvailable);

    // The status line for the user; none when the selection showed nothing rich, embedded or
    // private, and none for plain text.
    std::optional<std::string> userStatusMessage() const;
    // One line of key=value tokens for the activity log; raw values and counts only.
    std::string telemetrySummary() const;

    bool operator==(const RichSelectionExecutionDecision&) const = default;
};

// All 21 keys (the count only when present). Reading takes only the inputs, each optional, and
// settles everything else again.
OrderedJson toJson(const RichSelectionExecutionDecision& decision);
void fromJson(const JsonReader& reader, RichSelectionExecutionDecision& decision);

// Decides the treatment of a selection's formatting from what the capture saw and the rollout's
// approvals. The stage is only carried along.
struct RichSelectionExecutionPolicy {
    RichSelectionExecutionDecision decision(const RichSelectionExecutionRequest& request) const;

    bool operator==(const RichSelectionExecutionPolicy&) const = default;
};

} // namespace murla
