/*
 * Decides from a selection's capture metadata whether its preview may be rebuilt with formatting,
 * and writes the answer as telemetry text or JSON. Capture metadata or a readiness result is first
 * reduced to a normalised summary, which travels inside a request to the gate. The gate runs its
 * tests in a fixed order and answers with the first reason that applies, or with an eligible
 * result. That result carries the request's source and summary along, so telemetry and JSON need
 * nothing but the result. Decoding goes through the same constructors as building, so both obey
 * the same rules.
 */
#include "core/rewrite/preview/RewritePreviewFormatPreservingReconstruction.hpp"

#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

#include <algorithm>
#include <utility>

namespace murla {

namespace {

using Kind = SelectionRepresentationKind;
using ReconstructionDecision = RewritePreviewFormatPreservingReconstructionDecision;
using Source = RewritePreviewFormatPreservingReconstructionSource;
using DenialReason = RewritePreviewFormatPreservingReconstructionDenialReason;
using MetadataSummary = RewritePreviewFormatPreservingReconstructionMetadataSummary;

// Absent metadata stays absent instead of becoming an empty summary, because the gate tells the
// two apart: the first is denied as noSelectionMetadata, the second gets past that test.
std::optional<MetadataSummary> summaryOf(const std::optional<SelectionCaptureMetadata>& metadata) {
    if (!metadata) {
        return std::nullopt;
    }
    return MetadataSummary(*metadata);
}

} // namespace

MetadataSummary::RewritePreviewFormatPreservingReconstructionMetadataSummary(
    std::vector<Kind> kinds, bool embeddedObject, bool appPrivate)
    : containsEmbeddedObjectPlaceholder(embeddedObject || hasEmbeddedObjectRepresentation(kinds)),
      containsAppPrivateFlavor(appPrivate) {
    // Flag and kinds are brought into step both ways: a listed embedded-object kind has already
    // raised the flag in the initialiser, and a raised flag adds the kind here. The kind may now
    // be listed twice, which the next step puts right.
    if (containsEmbeddedObjectPlaceholder) {
        kinds.push_back(Kind::embeddedObjectPlaceholder);
    }
    // Comes last because it consumes the list and has to see the kind added above. With the flag
    // set and one kind given twice, the stored list holds that kind once and the placeholder once.
    representationKinds = sortedUniqueByRawValue(std::move(kinds));
}

// A capture without a flavor inventory counts as having no app-private flavor, so a missing
// inventory alone does not lead to a denial.
MetadataSummary::RewritePreviewFormatPreservingReconstructionMetadataSummary(
    const SelectionCaptureMetadata& metadata)
    : MetadataSummary(metadata.representationKinds,
                      metadata.containsEmbeddedObjectPlaceholder ||
                          hasEmbeddedObjectRepresentation(metadata.representationKinds),
                      metadata.pasteboardFlavorInventory &&
                          metadata.pasteboardFlavorInventory->containsAppPrivateFlavor()) {}

bool MetadataSummary::hasRichRepresentation() const {
    return hasNonPlainRepresentation(representationKinds);
}

// Gives three key=value pairs separated by spaces, with no space at either end; the result's own
// telemetry appends them after its fields.
std::string MetadataSummary::telemetrySummary() const {
    return "representations=" + telemetryList(representationKinds) +
           " embedded_object=" + std::string(telemetryFlag(containsEmbeddedObjectPlaceholder)) +
           " app_private=" + std::string(telemetryFlag(containsAppPrivateFlavor));
}

// Both flags are written even when false and an empty kind list is written as an empty array,
// although reading would accept their absence.
OrderedJson toJson(const MetadataSummary& summary) {
    OrderedJson kinds = OrderedJson::array();
    for (const auto kind : summary.representationKinds) {
        kinds.push_back(jsonEnum(kind));
    }
    OrderedJson json = OrderedJson::object();
    json["representationKinds"] = std::move(kinds);
    json["containsEmbeddedObjectPlaceholder"] = summary.containsEmbeddedObjectPlaceholder;
    json["containsAppPrivateFlavor"] = summary.containsAppPrivateFlavor;
    return json;
}

void fromJson(const JsonReader& reader, MetadataSummary& summary) {
    auto kinds = reader.optionalArray<Kind>(
        "representationKinds", [](const JsonReader& element) { return element.asEnum<Kind>(); });
    // Built through the constructor, not field by field: JSON that lists the embedded-object kind
    // but says false for the flag is read back with the flag true.
    summary =
        MetadataSummary(kinds.value_or(std::vector<Kind>{}),
                        reader.optionalBool("containsEmbeddedObjectPlaceholder").value_or(false),
                        reader.optionalBool("containsAppPrivateFlavor").value_or(false));
}

RewritePreviewFormatPreservingReconstructionRequest::
    RewritePreviewFormatPreservingReconstructionRequest(std::optional<MetadataSummary> summary,
                                                        Source givenSource,
                                                        bool allowsReconstruction, bool allowsReads)
    : metadataSummary(std::move(summary)), source(givenSource),
      allowsFormatPreservingReconstruction(allowsReconstruction),
      allowsRichPayloadReads(allowsReads) {}

RewritePreviewFormatPreservingReconstructionRequest::
    RewritePreviewFormatPreservingReconstructionRequest(
        const std::optional<SelectionCaptureMetadata>& metadata, Source givenSource,
        bool allowsReconstruction, bool allowsReads)
    : RewritePreviewFormatPreservingReconstructionRequest(summaryOf(metadata), givenSource,
                                                          allowsReconstruction, allowsReads) {}

// A reason handed in with an eligible decision is dropped. The reverse is not filled in: a denied
// decision given no reason stays without one.
RewritePreviewFormatPreservingReconstructionResult::
    RewritePreviewFormatPreservingReconstructionResult(ReconstructionDecision givenDecision,
                                                       Source givenSource,
                                                       std::optional<MetadataSummary> summary,
                                                       std::optional<DenialReason> reason)
    : decision(givenDecision), source(givenSource), metadataSummary(std::move(summary)),
      denialReason(givenDecision == ReconstructionDecision::denied ? reason : std::nullopt) {}

std::string RewritePreviewFormatPreservingReconstructionResult::telemetrySummary() const {
    std::string text =
        "decision=" + std::string(rawValue(decision)) + " source=" + std::string(rawValue(source));
    if (denialReason) {
        text += " reason=" + std::string(rawValue(*denialReason));
    }
    // Without metadata the summary of an empty selection is printed, so the line keeps the same
    // keys. This part of the text therefore cannot tell missing metadata from empty metadata; the
    // JSON can, as it leaves the key out.
    text += ' ';
    text += metadataSummary ? metadataSummary->telemetrySummary()
                            : MetadataSummary().telemetrySummary();
    return text;
}

OrderedJson toJson(const RewritePreviewFormatPreservingReconstructionResult& result) {
    OrderedJson json = OrderedJson::object();
    json["decision"] = jsonEnum(result.decision);
    json["source"] = jsonEnum(result.source);
    if (result.metadataSummary) {
        json["metadataSummary"] = toJson(*result.metadataSummary);
    }
    if (result.denialReason) {
        json["denialReason"] = jsonEnum(*result.denialReason);
    }
    return json;
}

// Decision and source are required here, unlike the keys of the summary. A denial reason next to
// an eligible decision is still parsed, then discarded by the constructor.
void fromJson(const JsonReader& reader,
              RewritePreviewFormatPreservingReconstructionResult& result) {
    result = RewritePreviewFormatPreservingReconstructionResult(
        reader.requireEnum<ReconstructionDecision>("decision"),
        reader.requireEnum<Source>("source"), reader.optional<MetadataSummary>("metadataSummary"),
        reader.optionalEnum<DenialReason>("denialReason"));
}

RewritePreviewFormatPreservingReconstructionRequest
RewritePreviewFormatPreservingReconstructionRequestBuilder::request(
    const RichSelectionCaptureReadinessResult& readiness) const {
    // The summary is set whatever the readiness holds, so a request built this way cannot be
    // denied as noSelectionMetadata.
    return {MetadataSummary(readiness.representationKinds,
                            readiness.containsEmbeddedObjectPlaceholder,
                            readiness.containsAppPrivateFlavor),
            readiness.source, readiness.canReadRichPayload, readiness.canReadRichPayload};
}

RewritePreviewFormatPreservingReconstructionResult
RewritePreviewFormatPreservingReconstructionGate::evaluate(
    const RewritePreviewFormatPreservingReconstructionRequest& request) const {
    // A denial keeps the request's source and summary, so the caller can report what was refused
    // as well as why.
    const auto denied = [&](DenialReason reason) {
        return RewritePreviewFormatPreservingReconstructionResult(
            ReconstructionDecision::denied, request.source, request.metadataSummary, reason);
    };
    // Tested first, so live editing is the reported reason even when permissions or metadata are
    // missing too.
    if (request.source == Source::liveEditing) {
        return denied(DenialReason::liveEditingDenied);
    }
    // Both permissions are needed, and lacking either one gives the same reason.
    if (!request.allowsFormatPreservingReconstruction || !request.allowsRichPayloadReads) {
        return denied(DenialReason::richPayloadReadForbidden);
    }
    // Has to stand before the tests below, which dereference the summary.
    if (!request.metadataSummary) {
        return denied(DenialReason::noSelectionMetadata);
    }
    // The placeholder test runs before the rich-representation test: a selection holding an
    // embedded object is refused for that, whatever else it offers.
    if (request.metadataSummary->hasProtectedObjectPlaceholder()) {
        // An app-private flavor ends here too: a summary with only that flag set is reported under
        // the embedded-object reason.
        return denied(DenialReason::embeddedObjectPlaceholderPresent);
    }
    if (!request.metadataSummary->hasRichRepresentation()) {
        return denied(DenialReason::noRichRepresentation);
    }
    // Reached, for example, by a request from another source than live editing with both
    // permissions true, both summary flags false and at least one rich kind.
    return {ReconstructionDecision::eligible, request.source, request.metadataSummary,
            std::nullopt};
}

} // namespace murla
