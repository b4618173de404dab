/*
 * Models the question whether a captured selection may have its preview rebuilt with formatting,
 * and the answer to it. A builder makes the request, either from capture metadata with permissions
 * given one by one or from a readiness result, and the gate turns that request into a result.
 * Requests and results start out on the refusing side, so eligibility has to be earned by filling
 * in a request. The constructors normalise what they are given, but the fields are public and
 * later assignments are not checked. Equality compares field by field.
 */
#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/capture/RichSelectionCaptureReadiness.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/vocabulary/RewritePreviewFormatPreservingReconstructionSource.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// Holds the verdict only; the ground for a refusal is kept apart in the denial reason.
enum class RewritePreviewFormatPreservingReconstructionDecision {
    eligible,
    denied,
};

// These strings stand for the decision in telemetry and JSON, so changing one changes what is
// written and what can be read back.
template <> struct EnumTable<RewritePreviewFormatPreservingReconstructionDecision> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewFormatPreservingReconstructionDecision::eligible, "eligible"},
        EnumEntry{RewritePreviewFormatPreservingReconstructionDecision::denied, "denied"},
    };
};

// One reason is given per denial, the first that applies. The order here is not the order of
// testing: the gate looks for embedded objects before it looks for a rich representation.
enum class RewritePreviewFormatPreservingReconstructionDenialReason {
    liveEditingDenied,
    // Also given when reading is allowed but reconstruction itself is not.
    richPayloadReadForbidden,
    noSelectionMetadata,
    noRichRepresentation,
    // Also given when the selection has an app-private flavor and no embedded object.
    embeddedObjectPlaceholderPresent,
};

template <> struct EnumTable<RewritePreviewFormatPreservingReconstructionDenialReason> {
    using R = RewritePreviewFormatPreservingReconstructionDenialReason;
    static constexpr std::array entries{
        EnumEntry{R::liveEditingDenied, "live_editing_denied"},
        EnumEntry{R::richPayloadReadForbidden, "rich_payload_read_forbidden"},
        EnumEntry{R::noSelectionMetadata, "no_selection_metadata"},
        EnumEntry{R::noRichRepresentation, "no_rich_representation"},
        EnumEntry{R::embeddedObjectPlaceholderPresent, "embedded_object_placeholder_present"},
    };
};

// The part of the capture metadata the gate looks at. Every constructed or decoded summary holds
// distinct kinds in raw-value order, and its placeholder flag is set exactly when the kinds hold
// the embedded-object kind. Assigning a field later does not re-apply that.
struct RewritePreviewFormatPreservingReconstructionMetadataSummary {
    // Kept sorted and distinct so that equality does not depend on the order in which kinds were
    // found: the same two kinds given in either order make equal summaries.
    std::vector<SelectionRepresentationKind> representationKinds;
    bool containsEmbeddedObjectPlaceholder = false;
    // Not derived from the kinds, unlike the flag above; it holds what the caller or the flavor
    // inventory said.
    bool containsAppPrivateFlavor = false;

    // An empty summary, with no kinds and both flags false, which also stands in for missing
    // metadata in a result's telemetry.
    RewritePreviewFormatPreservingReconstructionMetadataSummary() = default;
    // The kinds can raise the placeholder flag but not lower it: false passed with the
    // embedded-object kind listed gives true, and true passed with an empty list adds that kind.
    RewritePreviewFormatPreservingReconstructionMetadataSummary(
        std::vector<SelectionRepresentationKind> representationKinds,
        bool containsEmbeddedObjectPlaceholder, bool containsAppPrivateFlavor);
    explicit RewritePreviewFormatPreservingReconstructionMetadataSummary(
        const SelectionCaptureMetadata& metadata);

    // Some kind other than plain text and the embedded-object placeholder; unknown counts.
    bool hasRichRepresentation() const;
    // Either flag is enough, so an app-private flavor makes the gate refuse a selection just as an
    // embedded object does.
    bool hasProtectedObjectPlaceholder() const {
        return containsEmbeddedObjectPlaceholder || containsAppPrivateFlavor;
    }
    std::string telemetrySummary() const;

    bool
    operator==(const RewritePreviewFormatPreservingReconstructionMetadataSummary&) const = default;
};

// Every key is optional when reading; the values pass through the normalising constructor.
OrderedJson toJson(const RewritePreviewFormatPreservingReconstructionMetadataSummary& summary);
void fromJson(const JsonReader& reader,
              RewritePreviewFormatPreservingReconstructionMetadataSummary& summary);

struct RewritePreviewFormatPreservingReconstructionRequest {
    // Empty means there was no capture to judge, which the gate answers differently from a summary
    // without kinds.
    std::optional<RewritePreviewFormatPreservingReconstructionMetadataSummary> metadataSummary;
    // With this default an unfilled request is denied at the gate's first test.
    RewritePreviewFormatPreservingReconstructionSource source =
        RewritePreviewFormatPreservingReconstructionSource::liveEditing;
    // The gate wants this and the read permission below both true; they can differ when a caller
    // passes them separately.
    bool allowsFormatPreservingReconstruction = false;
    bool allowsRichPayloadReads = false;

    RewritePreviewFormatPreservingReconstructionRequest() = default;
    RewritePreviewFormatPreservingReconstructionRequest(
        std::optional<RewritePreviewFormatPreservingReconstructionMetadataSummary> metadataSummary,
        RewritePreviewFormatPreservingReconstructionSource source,
        bool allowsFormatPreservingReconstruction, bool allowsRichPayloadReads);
    // Stores only the summary of the metadata. A bare std::nullopt as first argument fits both
    // constructors and does not compile, so pass a typed optional.
    RewritePreviewFormatPreservingReconstructionRequest(
        const std::optional<SelectionCaptureMetadata>& metadata,
        RewritePreviewFormatPreservingReconstructionSource source,
        bool allowsFormatPreservingReconstruction, bool allowsRichPayloadReads);

    bool operator==(const RewritePreviewFormatPreservingReconstructionRequest&) const = default;
};

// An eligible result never carries a denial reason, however it was built or decoded.
struct RewritePreviewFormatPreservingReconstructionResult {
    // Starts as denied, so a result that was never filled in cannot pass for an eligible one.
    RewritePreviewFormatPreservingReconstructionDecision decision =
        RewritePreviewFormatPreservingReconstructionDecision::denied;
    RewritePreviewFormatPreservingReconstructionSource source =
        RewritePreviewFormatPreservingReconstructionSource::liveEditing;
    // The gate copies this from the request for denials as well; it is empty when the request had
    // none.
    std::optional<RewritePreviewFormatPreservingReconstructionMetadataSummary> metadataSummary;
    // Set on denials made by the gate, but a default-built or decoded denial may lack it, so test
    // it before reading.
    std::optional<RewritePreviewFormatPreservingReconstructionDenialReason> denialReason;

    RewritePreviewFormatPreservingReconstructionResult() = default;
    RewritePreviewFormatPreservingReconstructionResult(
        RewritePreviewFormatPreservingReconstructionDecision decision,
        RewritePreviewFormatPreservingReconstructionSource source,
        std::optional<RewritePreviewFormatPreservingReconstructionMetadataSummary> metadataSummary,
        std::optional<RewritePreviewFormatPreservingReconstructionDenialReason> denialReason);

    bool isEligible() const {
        return decision == RewritePreviewFormatPreservingReconstructionDecision::eligible;
    }
    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewFormatPreservingReconstructionResult&) const = default;
};

OrderedJson toJson(const RewritePreviewFormatPreservingReconstructionResult& result);
void fromJson(const JsonReader& reader, RewritePreviewFormatPreservingReconstructionResult& result);

struct RewritePreviewFormatPreservingReconstructionRequestBuilder {
    RewritePreviewFormatPreservingReconstructionRequest
    request(const std::optional<SelectionCaptureMetadata>& metadata,
            RewritePreviewFormatPreservingReconstructionSource source,
            bool allowsFormatPreservingReconstruction, bool allowsRichPayloadReads) const {
        // Permissions are passed on as given and not judged here; refusing is left to the gate.
        return {metadata, source, allowsFormatPreservingReconstruction, allowsRichPayloadReads};
    }

    // A helper that may read the rich payload is granted both permissions; one that may not is
    // granted neither.
    RewritePreviewFormatPreservingReconstructionRequest
    request(const RichSelectionCaptureReadinessResult& richSelectionReadinessResult) const;

    bool
    operator==(const RewritePreviewFormatPreservingReconstructionRequestBuilder&) const = default;
};

// Answers whether a selection qualifies for a format-preserving preview rebuild. The live editing
// flow never does.
struct RewritePreviewFormatPreservingReconstructionGate {
    // Depends on the request alone, and a refusal comes back as a result with a reason, not as an
    // exception.
    RewritePreviewFormatPreservingReconstructionResult
    evaluate(const RewritePreviewFormatPreservingReconstructionRequest& request) const;

    // With no fields to compare, two gates are equal by definition.
    bool operator==(const RewritePreviewFormatPreservingReconstructionGate&) const = default;
};

} // namespace murla
