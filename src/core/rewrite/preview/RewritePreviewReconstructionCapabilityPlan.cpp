/*
 * Derives a reconstruction plan from capture metadata and converts plans and their summaries to
 * JSON and to a telemetry line. The planner tests its conditions in a fixed order and the first
 * match sets the reason, while the mode is the same on every path. Plan and summary share one
 * base, so a single pair of helpers reads and writes both.
 */
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"

#include "base/Json.hpp"

#include <algorithm>
#include <utility>

namespace murla {

namespace {

using Kind = SelectionRepresentationKind;
using DegradationReason = RewritePreviewReconstructionDegradationReason;

bool containsKind(const std::vector<Kind>& kinds, Kind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Takes the shared base, so a plan and a summary with equal fields produce the same JSON. An empty
// kind list is written as an empty array, not left out.
OrderedJson capabilityJson(const RewritePreviewReconstructionCapabilityFields& fields) {
    OrderedJson kinds = OrderedJson::array();
    for (const auto kind : fields.representationKinds) {
        kinds.push_back(jsonEnum(kind));
    }
    OrderedJson json = OrderedJson::object();
    json["mode"] = jsonEnum(fields.mode);
    json["representationKinds"] = std::move(kinds);
    json["degradationReason"] = jsonEnum(fields.degradationReason);
    return json;
}

// Decoding keeps the kind list exactly as stored, out of order or repeated.
void capabilityFromJson(const JsonReader& reader,
                        RewritePreviewReconstructionCapabilityFields& fields) {
    fields.mode = reader.requireEnum<RewritePreviewReconstructionCapabilityMode>("mode");
    fields.representationKinds = reader.requireArray<Kind>(
        "representationKinds", [](const JsonReader& element) { return element.asEnum<Kind>(); });
    fields.degradationReason = reader.requireEnum<DegradationReason>("degradationReason");
}

} // namespace

// Two plainText entries passed in become one here, so callers need not clean their lists first.
RewritePreviewReconstructionCapabilityFields::RewritePreviewReconstructionCapabilityFields(
    RewritePreviewReconstructionCapabilityMode givenMode, std::vector<Kind> kinds,
    DegradationReason givenReason)
    : mode(givenMode), representationKinds(sortedUniqueByRawValue(std::move(kinds))),
      degradationReason(givenReason) {}

// Goes through the three-value constructor, which normalizes the kinds again. A plan decoded with
// a repeated kind therefore keeps the repeat, while its summary holds that kind once.
RewritePreviewReconstructionCapabilitySummary::RewritePreviewReconstructionCapabilitySummary(
    const RewritePreviewReconstructionCapabilityPlan& plan)
    : RewritePreviewReconstructionCapabilityFields(plan.mode, plan.representationKinds,
                                                   plan.degradationReason) {}

std::string RewritePreviewReconstructionCapabilitySummary::telemetrySummary() const {
    return "mode=" + std::string(rawValue(mode)) +
           " reason=" + std::string(rawValue(degradationReason)) +
           " representations=" + telemetryList(representationKinds);
}

OrderedJson toJson(const RewritePreviewReconstructionCapabilityPlan& plan) {
    return capabilityJson(plan);
}

void fromJson(const JsonReader& reader, RewritePreviewReconstructionCapabilityPlan& plan) {
    capabilityFromJson(reader, plan);
}

OrderedJson toJson(const RewritePreviewReconstructionCapabilitySummary& summary) {
    return capabilityJson(summary);
}

void fromJson(const JsonReader& reader, RewritePreviewReconstructionCapabilitySummary& summary) {
    capabilityFromJson(reader, summary);
}

RewritePreviewReconstructionCapabilityPlan RewritePreviewReconstructionCapabilityPlanner::plan(
    const std::optional<SelectionCaptureMetadata>& metadata,
    const RichSelectionCapturePolicy& /*richCapturePolicy*/) const {
    constexpr auto mode = RewritePreviewReconstructionCapabilityMode::plainTextOnly;
    // Missing metadata is kept apart from metadata with an empty kind list, which reaches the last
    // return and gives noRichRepresentation.
    if (!metadata) {
        return {mode, {}, DegradationReason::noSelectionMetadata};
    }
    const auto& kinds = metadata->representationKinds;
    // The flag alone is enough; the kind is not added when only the flag says so.
    if (metadata->containsEmbeddedObjectPlaceholder ||
        containsKind(kinds, Kind::embeddedObjectPlaceholder)) {
        // This case must be tested before the plain-text check. With the flag set and kinds
        // {plainText}, the later code would report noRichRepresentation; with the placeholder kind
        // listed, it would report richPayloadReadForbidden.
        return {mode, kinds, DegradationReason::embeddedObjectPlaceholderPresent};
    }
    // all_of is true for an empty list, so no kinds at all counts as plain text. One other kind is
    // enough to turn it false: {plainText, plainText} gives noRichRepresentation, while adding a
    // rich kind gives richPayloadReadForbidden.
    const bool onlyPlainText =
        std::all_of(kinds.begin(), kinds.end(), [](Kind kind) { return kind == Kind::plainText; });
    return {mode, kinds,
            onlyPlainText ? DegradationReason::noRichRepresentation
                          : DegradationReason::richPayloadReadForbidden};
}

} // namespace murla
