/*
 * Decides whether a captured selection may be used as plain text, as metadata or for reading its
 * rich payload, and reports that decision as telemetry text or JSON. The boundary's evaluate
 * inspects the request's capture, picks an outcome and the first reason that applies, and hands
 * both to the result's constructor together with the facts. That constructor normalises the facts,
 * checks the requested outcome against them and sets the action and the read permission. The JSON
 * decoder goes through the same constructor, so stored and freshly evaluated results obey one set
 * of rules.
 */
#include "core/capture/RichSelectionCaptureReadiness.hpp"

#include "base/EnumText.hpp"
#include "base/JsonCoding.hpp"
#include "base/Strings.hpp"

namespace murla {

namespace {

using ReadinessOutcome = RichSelectionCaptureReadinessOutcome;
using Action = RichSelectionCaptureReadinessAction;
using ReadinessReason = RichSelectionCaptureReadinessDenialReason;
using Source = RewritePreviewFormatPreservingReconstructionSource;
using Mode = RichSelectionCaptureMode;
using Kind = SelectionRepresentationKind;
using Capability = SelectionPasteboardFlavorCapability;

Action actionFor(ReadinessOutcome outcome) {
    switch (outcome) {
    case ReadinessOutcome::denied:
        break;
    case ReadinessOutcome::metadataOnly:
        return Action::keepMetadataOnly;
    case ReadinessOutcome::richPayloadReadReady:
        return Action::allowNonLiveRichPayloadRead;
    }
    // A denied outcome ends here, as would a value outside the three cases, so an unexpected
    // outcome gets the most restrictive action.
    return Action::keepPlainText;
}

// Why the mode alone keeps a rich read from happening; nothing under the rich read mode.
std::optional<ReadinessReason> modeDenial(Mode mode) {
    switch (mode) {
    case Mode::plainTextOnly:
        return ReadinessReason::plainTextOnly;
    // A request for a rich read under this mode is denied outright, not lowered to metadataOnly.
    // The boundary asks for metadataOnly itself in this mode, so its results do not meet this
    // denial.
    case Mode::metadataOnly:
        return ReadinessReason::richPayloadReadForbidden;
    case Mode::richPayloadRead:
        break;
    }
    return std::nullopt;
}

} // namespace

// The kinds must be merged before the labels are moved from. Members are initialised in the order
// the struct declares them, where representationKinds stands before capabilityLabels; swapping
// those two fields would let the merge read a moved-from list.
RichSelectionCaptureReadinessResult::RichSelectionCaptureReadinessResult(
    ReadinessOutcome requestedOutcome, std::optional<ReadinessReason> requestedReason,
    Source requestSource, Mode mode, std::vector<Kind> kinds, std::vector<Capability> labels,
    std::optional<std::int64_t> count, bool embeddedObject, bool appPrivate)
    : source(requestSource), policyMode(mode),
      representationKinds(mergedRepresentationKinds(std::move(kinds), labels)),
      capabilityLabels(sortedUniqueByRawValue(std::move(labels))) {
    // The lists can raise a marker but not lower it: a caller's false is overridden when the
    // merged kinds or the labels show such content, while a caller's true stands even with empty
    // lists.
    containsEmbeddedObjectPlaceholder =
        embeddedObject || hasEmbeddedObjectRepresentation(representationKinds);
    containsAppPrivateFlavor = appPrivate || hasAppPrivateCapability(capabilityLabels);
    // A missing count stays missing, which is distinct from zero; a count of -2 becomes 0.
    if (count) {
        itemCount = std::max<std::int64_t>(*count, 0);
    }

    // The first match wins, so a live-editing source whose selection also holds an embedded object
    // reports liveEditingDenied. The checks use the normalised members set above, not the raw
    // arguments.
    std::optional<ReadinessReason> blocking;
    if (source == Source::liveEditing) {
        blocking = ReadinessReason::liveEditingDenied;
    } else if (containsEmbeddedObjectPlaceholder) {
        blocking = ReadinessReason::embeddedObjectPlaceholderPresent;
    } else if (containsAppPrivateFlavor) {
        blocking = ReadinessReason::appPrivateFlavorPresent;
    } else if (!hasRichRepresentation()) {
        blocking = ReadinessReason::noRichRepresentation;
    }

    switch (requestedOutcome) {
    // The caller's reason outranks the derived one. Without metadata the lists are empty, so
    // deriving alone would report noRichRepresentation and lose the boundary's
    // noSelectionMetadata. If the caller gives no reason, nothing blocks and the mode is
    // richPayloadRead, the denial carries no reason at all.
    case ReadinessOutcome::denied:
        outcome = ReadinessOutcome::denied;
        denialReason = requestedReason ? requestedReason : blocking ? blocking : modeDenial(mode);
        break;
    // The caller's reason is dropped here, so a result that stays metadataOnly has none.
    case ReadinessOutcome::metadataOnly:
        outcome = blocking ? ReadinessOutcome::denied : ReadinessOutcome::metadataOnly;
        denialReason = blocking;
        break;
    case ReadinessOutcome::richPayloadReadReady:
        // Blocking content or source is named before the mode, and any reason found turns the
        // outcome into a denial.
        denialReason = blocking ? blocking : modeDenial(mode);
        outcome = denialReason ? ReadinessOutcome::denied : ReadinessOutcome::richPayloadReadReady;
        break;
    }
    // Both values follow the settled outcome, not the requested one, so they must come after the
    // switch.
    action = actionFor(outcome);
    canReadRichPayload = outcome == ReadinessOutcome::richPayloadReadReady;
}

std::string RichSelectionCaptureReadinessResult::telemetrySummary() const {
    // The reason shares an element with the policy. As an element of its own it would be an empty
    // string when absent, and the join would leave a doubled space.
    std::string policy = "policy=" + std::string(rawValue(policyMode));
    if (denialReason) {
        policy += " reason=" + std::string(rawValue(*denialReason));
    }
    const std::vector<std::string> elements{
        "outcome=" + std::string(rawValue(outcome)),
        "action=" + std::string(rawValue(action)),
        "source=" + std::string(rawValue(source)),
        policy,
        "representations=" + telemetryList(representationKinds),
        "capabilities=" + telemetryList(capabilityLabels),
        "items=" + (itemCount ? std::to_string(*itemCount) : std::string("none")),
        "embedded_object=" + std::string(telemetryFlag(containsEmbeddedObjectPlaceholder)),
        "app_private=" + std::string(telemetryFlag(containsAppPrivateFlavor)),
        "can_read_rich_payload=" + std::string(telemetryFlag(canReadRichPayload)),
        "can_mutate_clipboard=" + std::string(telemetryFlag(canMutateClipboard)),
        "can_use_live_selection=" + std::string(telemetryFlag(canUseLiveSelection)),
        "produced_rich_payload=" + std::string(telemetryFlag(producedRichPayload)),
    };
    return join(elements, " ");
}

OrderedJson toJson(const RichSelectionCaptureReadinessResult& result) {
    OrderedJson json = OrderedJson::object();
    json["outcome"] = jsonEnum(result.outcome);
    json["action"] = jsonEnum(result.action);
    if (result.denialReason) {
        json["denialReason"] = jsonEnum(*result.denialReason);
    }
    json["source"] = jsonEnum(result.source);
    json["policyMode"] = jsonEnum(result.policyMode);
    json["representationKinds"] = jsonEnumArray(result.representationKinds);
    json["capabilityLabels"] = jsonEnumArray(result.capabilityLabels);
    if (result.itemCount) {
        json["itemCount"] = *result.itemCount;
    }
    json["containsEmbeddedObjectPlaceholder"] = result.containsEmbeddedObjectPlaceholder;
    json["containsAppPrivateFlavor"] = result.containsAppPrivateFlavor;
    json["canReadRichPayload"] = result.canReadRichPayload;
    json["canMutateClipboard"] = result.canMutateClipboard;
    json["canUseLiveSelection"] = result.canUseLiveSelection;
    json["producedRichPayload"] = result.producedRichPayload;
    return json;
}

// Stored action and canReadRichPayload values are ignored. For example, a stored
// richPayloadReadReady with policyMode metadataOnly, a source other than live editing and a rich
// kind comes back as denied with richPayloadReadForbidden. An empty object gives a denial with
// liveEditingDenied, because the missing source falls back to live editing.
void fromJson(const JsonReader& reader, RichSelectionCaptureReadinessResult& result) {
    result = RichSelectionCaptureReadinessResult(
        reader.optionalEnum<ReadinessOutcome>("outcome").value_or(ReadinessOutcome::denied),
        reader.optionalEnum<ReadinessReason>("denialReason"),
        reader.optionalEnum<Source>("source").value_or(Source::liveEditing),
        reader.optionalEnum<Mode>("policyMode").value_or(Mode::plainTextOnly),
        optionalEnumArrayOrEmpty<Kind>(reader, "representationKinds"),
        optionalEnumArrayOrEmpty<Capability>(reader, "capabilityLabels"),
        reader.optionalInt64("itemCount"),
        reader.optionalBool("containsEmbeddedObjectPlaceholder").value_or(false),
        reader.optionalBool("containsAppPrivateFlavor").value_or(false));
}

RichSelectionCaptureReadinessResult RichSelectionCaptureReadinessBoundary::evaluate(
    const RichSelectionCaptureReadinessRequest& request) const {
    const auto& metadata = request.metadata;
    // Points into the request without copying, and is null when either the metadata or its
    // inventory is absent.
    const auto* inventory = metadata && metadata->pasteboardFlavorInventory
                                ? &*metadata->pasteboardFlavorInventory
                                : nullptr;
    const std::vector<Capability> labels =
        inventory ? inventory->capabilityLabels() : std::vector<Capability>{};
    const bool appPrivate = hasAppPrivateCapability(labels);

    ReadinessOutcome outcome = ReadinessOutcome::denied;
    std::optional<ReadinessReason> reason;
    // The order decides which reason is reported, and the metadata test must precede the branches
    // that dereference it.
    if (request.source == Source::liveEditing) {
        reason = ReadinessReason::liveEditingDenied;
    } else if (!metadata) {
        reason = ReadinessReason::noSelectionMetadata;
    } else if (metadata->containsEmbeddedObjectPlaceholder ||
               hasEmbeddedObjectRepresentation(metadata->representationKinds)) {
        reason = ReadinessReason::embeddedObjectPlaceholderPresent;
    } else if (appPrivate) {
        reason = ReadinessReason::appPrivateFlavorPresent;
    } else if (!hasNonPlainRepresentation(metadata->representationKinds)) {
        // Only the kinds the capture recorded count here, not those its flavours would add.
        reason = ReadinessReason::noRichRepresentation;
    } else {
        // Reached only when nothing in the source or content denies use, so the mode alone picks
        // the outcome.
        switch (request.richCapturePolicy.mode) {
        case Mode::plainTextOnly:
            reason = ReadinessReason::plainTextOnly;
            break;
        case Mode::metadataOnly:
            outcome = ReadinessOutcome::metadataOnly;
            break;
        case Mode::richPayloadRead:
            outcome = ReadinessOutcome::richPayloadReadReady;
            break;
        }
    }
    // The constructor checks the outcome again on kinds merged with the labels, so it can still
    // deny what was allowed above. In the other direction, a capture denied for recording only
    // plain kinds stays denied even if its labels add a rich one.
    return {outcome,
            reason,
            request.source,
            request.richCapturePolicy.mode,
            metadata ? metadata->representationKinds : std::vector<Kind>{},
            labels,
            inventory ? inventory->itemCount : std::nullopt,
            metadata && metadata->containsEmbeddedObjectPlaceholder,
            appPrivate};
}

OrderedJson toJson(const RichSelectionCaptureReadinessDiagnosticPlan& plan) {
    OrderedJson json = OrderedJson::object();
    // The result's own overload writes the nested object, so an absent count or reason is left out
    // here too.
    json["result"] = toJson(plan.result);
    return json;
}

void fromJson(const JsonReader& reader, RichSelectionCaptureReadinessDiagnosticPlan& plan) {
    plan = RichSelectionCaptureReadinessDiagnosticPlan(
        reader.require<RichSelectionCaptureReadinessResult>("result"));
}

} // namespace murla
