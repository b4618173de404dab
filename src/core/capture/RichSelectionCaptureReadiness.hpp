#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/capture/SelectionPasteboardFlavorInventory.hpp"
#include "core/vocabulary/RewritePreviewFormatPreservingReconstructionSource.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// How far one captured selection may be used. Every result that the normalising constructor,
// the boundary or the decoder makes keeps its facts and its outcome consistent: the action follows
// the outcome, the lists are distinct and sorted, the markers agree with the lists, the count is
// never negative, the rich payload is readable only when the outcome says so, and nothing
// changes the clipboard, uses the live selection or produces a payload. Fields assigned later are
// not checked again.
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

    RichSelectionCaptureReadinessResult() = default;
    // The requested outcome only ever narrows: whatever blocks a rich read (live editing, an
    // embedded object, a private flavour, nothing rich) or the policy's mode turns it into a
    // denial with that reason.
    RichSelectionCaptureReadinessResult(
        RichSelectionCaptureReadinessOutcome outcome,
        std::optional<RichSelectionCaptureReadinessDenialReason> denialReason,
        RewritePreviewFormatPreservingReconstructionSource source,
        RichSelectionCaptureMode policyMode,
        std::vector<SelectionRepresentationKind> representationKinds,
        std::vector<SelectionPasteboardFlavorCapability> capabilityLabels,
        std::optional<std::int64_t> itemCount, bool containsEmbeddedObjectPlaceholder,
        bool containsAppPrivateFlavor);

    // Any representation beyond the text itself (an unknown one counts).
    bool hasRichRepresentation() const { return hasNonPlainRepresentation(representationKinds); }
    // "outcome=… action=… source=… policy=…[ reason=…] representations=… capabilities=… items=…
    // embedded_object=… app_private=… can_read_rich_payload=… can_mutate_clipboard=…
    // can_use_live_selection=… produced_rich_payload=…"
    std::string telemetrySummary() const;

    bool operator==(const RichSelectionCaptureReadinessResult&) const = default;
};

// Writes every field (the count and reason only when present). Reads only the facts, each
// optional, and derives the rest again, so a stored result never claims more than they allow.
OrderedJson toJson(const RichSelectionCaptureReadinessResult& result);
void fromJson(const JsonReader& reader, RichSelectionCaptureReadinessResult& result);

struct RichSelectionCaptureReadinessRequest {
    std::optional<SelectionCaptureMetadata> metadata;
    RewritePreviewFormatPreservingReconstructionSource source =
        RewritePreviewFormatPreservingReconstructionSource::liveEditing;
    RichSelectionCapturePolicy richCapturePolicy;

    bool operator==(const RichSelectionCaptureReadinessRequest&) const = default;
};

// Copies its arguments into a request unchanged.
struct RichSelectionCaptureReadinessRequestBuilder {
    RichSelectionCaptureReadinessRequest
    request(std::optional<SelectionCaptureMetadata> metadata,
            RewritePreviewFormatPreservingReconstructionSource source,
            RichSelectionCapturePolicy richCapturePolicy) const {
        return {std::move(metadata), source, richCapturePolicy};
    }

    bool operator==(const RichSelectionCaptureReadinessRequestBuilder&) const = default;
};

// Decides how far a captured selection may be used by a consumer outside live editing. Live
// editing is always held to plain text.
struct RichSelectionCaptureReadinessBoundary {
    RichSelectionCaptureReadinessResult
    evaluate(const RichSelectionCaptureReadinessRequest& request) const;

    bool operator==(const RichSelectionCaptureReadinessBoundary&) const = default;
};

struct RichSelectionCaptureReadinessDiagnosticRequest {
    RichSelectionCaptureReadinessResult result;

    explicit RichSelectionCaptureReadinessDiagnosticRequest(RichSelectionCaptureReadinessResult r)
        : result(std::move(r)) {}

    bool operator==(const RichSelectionCaptureReadinessDiagnosticRequest&) const = default;
};

// A result as local telemetry; the caller decides where it goes.
struct RichSelectionCaptureReadinessDiagnosticPlan {
    RichSelectionCaptureReadinessResult result;

    RichSelectionCaptureReadinessDiagnosticPlan() = default;
    explicit RichSelectionCaptureReadinessDiagnosticPlan(RichSelectionCaptureReadinessResult r)
        : result(std::move(r)) {}

    std::string telemetrySummary() const { return result.telemetrySummary(); }

    bool operator==(const RichSelectionCaptureReadinessDiagnosticPlan&) const = default;
};

// {"result": …}; the key is required when reading.
OrderedJson toJson(const RichSelectionCaptureReadinessDiagnosticPlan& plan);
void fromJson(const JsonReader& reader, RichSelectionCaptureReadinessDiagnosticPlan& plan);

struct RichSelectionCaptureReadinessDiagnosticPlanBuilder {
    RichSelectionCaptureReadinessDiagnosticPlan
    plan(const RichSelectionCaptureReadinessDiagnosticRequest& request) const {
        return RichSelectionCaptureReadinessDiagnosticPlan(request.result);
    }

    bool operator==(const RichSelectionCaptureReadinessDiagnosticPlanBuilder&) const = default;
};

// Only builds the plan: it stores, writes and sends nothing.
struct RichSelectionCaptureReadinessDiagnosticRecorder {
    RichSelectionCaptureReadinessDiagnosticPlanBuilder planBuilder;

    RichSelectionCaptureReadinessDiagnosticPlan
    plan(const RichSelectionCaptureReadinessResult& result) const {
        return planBuilder.plan(RichSelectionCaptureReadinessDiagnosticRequest(result));
    }

    bool operator==(const RichSelectionCaptureReadinessDiagnosticRecorder&) const = default;
};

} // namespace murla
