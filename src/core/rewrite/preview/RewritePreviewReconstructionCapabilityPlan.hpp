/*
 * Defines the plan that records how a preview can be rebuilt, the summary made from it for
 * reporting, and the planner that produces it. A request carries the capture metadata to the
 * boundary, which hands it to the planner; the resulting plan can then be summarized or stored as
 * JSON. Plan and summary have the same fields but are separate types, so each has its own
 * conversions. None of the planning types keeps state between calls.
 */
#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"
#include "core/vocabulary/SelectionRepresentationKind.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// Plain text is the only way this product rebuilds a preview; the plan says so and records why
// formatting cannot be carried over.
enum class RewritePreviewReconstructionCapabilityMode {
    plainTextOnly,
};

template <> struct EnumTable<RewritePreviewReconstructionCapabilityMode> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionCapabilityMode::plainTextOnly, "plain_text_only"},
    };
};

// One reason is stored per plan, so when several conditions hold the planner's order of tests
// decides which is recorded.
enum class RewritePreviewReconstructionDegradationReason {
    // Also the default reason, used when the planner receives no metadata.
    noSelectionMetadata,
    // Covers an empty kind list as well as a list of plainText alone.
    noRichRepresentation,
    // Chosen when some kind other than plainText is present and nothing points to an embedded
    // object.
    richPayloadReadForbidden,
    // Takes precedence over the two reasons above, whether the metadata flag or the kind list
    // shows the object.
    embeddedObjectPlaceholderPresent,
};

// A reason added to the enum needs its own entry and a distinct string here.
template <> struct EnumTable<RewritePreviewReconstructionDegradationReason> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionDegradationReason::noSelectionMetadata,
                  "no_selection_metadata"},
        EnumEntry{RewritePreviewReconstructionDegradationReason::noRichRepresentation,
                  "no_rich_representation"},
        EnumEntry{RewritePreviewReconstructionDegradationReason::richPayloadReadForbidden,
                  "rich_payload_read_forbidden"},
        EnumEntry{RewritePreviewReconstructionDegradationReason::embeddedObjectPlaceholderPresent,
                  "embedded_object_placeholder_present"},
    };
};

// The fields the plan and its summary share. Constructing from the three values stores the kinds
// without duplicates in raw-value order; assigning the field or decoding keeps a list as given.
struct RewritePreviewReconstructionCapabilityFields {
    RewritePreviewReconstructionCapabilityMode mode =
        RewritePreviewReconstructionCapabilityMode::plainTextOnly;
    // Equality compares this list element by element, so a decoded list in another order differs
    // from a constructed one with the same kinds.
    std::vector<SelectionRepresentationKind> representationKinds;
    // With these defaults, a default-constructed plan equals the plan made for absent metadata:
    // plain text, no kinds, noSelectionMetadata.
    RewritePreviewReconstructionDegradationReason degradationReason =
        RewritePreviewReconstructionDegradationReason::noSelectionMetadata;

    RewritePreviewReconstructionCapabilityFields() = default;
    RewritePreviewReconstructionCapabilityFields(
        RewritePreviewReconstructionCapabilityMode mode,
        std::vector<SelectionRepresentationKind> representationKinds,
        RewritePreviewReconstructionDegradationReason degradationReason);

    bool operator==(const RewritePreviewReconstructionCapabilityFields&) const = default;
};

// Declared early because the summary's constructor takes a plan by reference, while the plan's
// summary() returns a complete summary by value. This allows the summary to be defined first.
struct RewritePreviewReconstructionCapabilityPlan;

struct RewritePreviewReconstructionCapabilitySummary
    : RewritePreviewReconstructionCapabilityFields {
    using RewritePreviewReconstructionCapabilityFields::
        RewritePreviewReconstructionCapabilityFields;
    // Must be declared, since the constructor below would otherwise suppress the implicit default
    // one, and default constructors are not inherited.
    RewritePreviewReconstructionCapabilitySummary() = default;
    explicit RewritePreviewReconstructionCapabilitySummary(
        const RewritePreviewReconstructionCapabilityPlan& plan);

    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewReconstructionCapabilitySummary&) const = default;
};

struct RewritePreviewReconstructionCapabilityPlan : RewritePreviewReconstructionCapabilityFields {
    using RewritePreviewReconstructionCapabilityFields::
        RewritePreviewReconstructionCapabilityFields;
    RewritePreviewReconstructionCapabilityPlan() = default;

    // Builds a new value on each call, so later changes to the plan do not reach a summary already
    // taken.
    RewritePreviewReconstructionCapabilitySummary summary() const {
        return RewritePreviewReconstructionCapabilitySummary(*this);
    }

    bool operator==(const RewritePreviewReconstructionCapabilityPlan&) const = default;
};

// Both types use the same keys and layout, so JSON written from a plan can also be read as a
// summary. Reading replaces the three fields of the object passed in.
OrderedJson toJson(const RewritePreviewReconstructionCapabilityPlan& plan);
void fromJson(const JsonReader& reader, RewritePreviewReconstructionCapabilityPlan& plan);
OrderedJson toJson(const RewritePreviewReconstructionCapabilitySummary& summary);
void fromJson(const JsonReader& reader, RewritePreviewReconstructionCapabilitySummary& summary);

struct RewritePreviewReconstructionCapabilityRequest {
    std::optional<SelectionCaptureMetadata> metadata;
    // Still takes part in equality: two requests that differ here compare unequal although they
    // lead to the same plan.
    RichSelectionCapturePolicy richCapturePolicy;

    bool operator==(const RewritePreviewReconstructionCapabilityRequest&) const = default;
};

// Decides from what the capture saw how a preview may be rebuilt. The capture policy is carried
// but takes no part: the same metadata gives the same plan under every policy.
struct RewritePreviewReconstructionCapabilityPlanner {
    RewritePreviewReconstructionCapabilityPlan
    plan(const std::optional<SelectionCaptureMetadata>& metadata,
         const RichSelectionCapturePolicy& richCapturePolicy) const;

    bool operator==(const RewritePreviewReconstructionCapabilityPlanner&) const = default;
};

using RewritePreviewReconstructionCapabilityRequestBuilder =
    StageRequestBuilder<RewritePreviewReconstructionCapabilityRequest>;

// Unpacks a request into the planner's two arguments and adds no decision of its own, so changes
// to the reasons belong in the planner.
struct RewritePreviewReconstructionCapabilityRequestBoundary {
    RewritePreviewReconstructionCapabilityPlanner planner{};

    RewritePreviewReconstructionCapabilityPlan
    plan(const RewritePreviewReconstructionCapabilityRequest& request) const {
        return planner.plan(request.metadata, request.richCapturePolicy);
    }

    bool operator==(const RewritePreviewReconstructionCapabilityRequestBoundary&) const = default;
};

} // namespace murla
