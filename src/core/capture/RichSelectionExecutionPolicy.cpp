/*
 * Settles whether a rich selection is handled as plain text, opened for review or made ready for a
 * format-preserving apply, given its content and four approvals. The decision's constructor and
 * the JSON decoder both reduce their input to normalised facts and approvals, then call derive.
 * That function lets settle choose the outcome and reason, and computes the permission flags from
 * the outcome. The policy enters through the constructor with the most permissive request, which
 * the content and approvals then cut down. User messages, telemetry and JSON read the finished
 * decision.
 */
#include "core/capture/RichSelectionExecutionPolicy.hpp"

#include "base/EnumText.hpp"
#include "base/JsonCoding.hpp"
#include "base/Strings.hpp"

#include <tuple>
#include <utility>

namespace murla {

namespace {

using ExecutionOutcome = RichSelectionExecutionOutcome;
using ExecutionReason = RichSelectionExecutionReason;
using Stage = RichSelectionExecutionStage;
using Kind = SelectionRepresentationKind;
using Capability = SelectionPasteboardFlavorCapability;
using ExecutionDecision = RichSelectionExecutionDecision;

// What the decision rests on, already normalised: distinct sorted labels, the kinds merged with
// the labels' kinds.
struct Facts {
    std::vector<Kind> kinds;
    std::vector<Capability> labels;
    // May be negative when it comes from a capture's inventory; the decoder raises negative counts
    // to 0 before it gets here.
    std::optional<std::int64_t> itemCount;
    bool embeddedObject = false;
    bool appPrivate = false;
};

// Filled by position from braced lists in the constructor and the decoder. Reordering these fields
// would still compile but would silently swap approvals.
struct Approvals {
    bool liveRead = false;
    bool formatPreservingApply = false;
    bool hostAuthorized = false;
    bool rollbackEvidence = false;
};

Facts factsFrom(std::vector<Kind> kinds, std::vector<Capability> labels,
                std::optional<std::int64_t> itemCount, bool embeddedObject, bool appPrivate) {
    Facts facts;
    // The labels are normalised first because the merge on the next line reads them from facts;
    // the parameter has been moved from by then.
    facts.labels = sortedUniqueByRawValue(std::move(labels));
    facts.kinds = mergedRepresentationKinds(std::move(kinds), facts.labels);
    facts.itemCount = itemCount;
    // Each flag is true if the caller says so or the lists show it, so passing false cannot hide
    // content that the lists reveal.
    facts.embeddedObject = embeddedObject || hasEmbeddedObjectRepresentation(facts.kinds);
    facts.appPrivate = appPrivate || hasAppPrivateCapability(facts.labels);
    return facts;
}

// The first row that applies settles outcome and reason; the requested pair only tells apart
// a missing capture, an explicitly requested ready apply and an approved review.
std::pair<ExecutionOutcome, ExecutionReason> settle(const Facts& facts, bool rich,
                                                    const Approvals& approvals,
                                                    ExecutionOutcome requestedOutcome,
                                                    ExecutionReason requestedReason) {
    // Content that rules out rich handling is tested before any approval, so a selection with an
    // embedded object falls back to plain text even when all four approvals are given. If a
    // private flavour is present too, the embedded object is the reason reported.
    if (facts.embeddedObject) {
        return {ExecutionOutcome::plainTextFallback,
                ExecutionReason::embeddedObjectPlaceholderPresent};
    }
    if (facts.appPrivate) {
        return {ExecutionOutcome::plainTextFallback, ExecutionReason::appPrivateFlavorPresent};
    }
    // The requested reason matters here only to keep a missing capture apart from a capture that
    // holds nothing formatted; the outcome is the same for both.
    if (!rich) {
        return {ExecutionOutcome::plainTextOnly,
                requestedReason == ExecutionReason::noSelectionMetadata
                    ? ExecutionReason::noSelectionMetadata
                    : ExecutionReason::noRichRepresentation};
    }
    // From here on the selection is known to be formatted, and each approval is tested only once
    // those before it are present. The reason therefore names the first one missing, not all of
    // them.
    if (!approvals.liveRead) {
        return {ExecutionOutcome::plainTextFallback, ExecutionReason::ownerApprovalRequired};
    }
    if (!approvals.formatPreservingApply) {
        return {ExecutionOutcome::richReadOnlyReview,
                ExecutionReason::formatPreservingApplyApprovalRequired};
    }
    // Falls back to plain text, whereas a missing apply approval above still permits review. With
    // live read approved and the host not authorised, adding the apply approval thus moves the
    // outcome from richReadOnlyReview to plainTextFallback.
    if (!approvals.hostAuthorized) {
        return {ExecutionOutcome::plainTextFallback, ExecutionReason::hostAppAuthorizationRequired};
    }
    if (!approvals.rollbackEvidence) {
        return {ExecutionOutcome::richReadOnlyReview, ExecutionReason::rollbackEvidenceRequired};
    }
    // Even with all four approvals, the request itself must carry ownerApproved. Decoded JSON that
    // lacks a reason defaults to noSelectionMetadata and so stops at review.
    if (requestedReason != ExecutionReason::ownerApproved) {
        return {ExecutionOutcome::richReadOnlyReview,
                ExecutionReason::formatPreservingApplyApprovalRequired};
    }
    // An apply is ready only if it was asked for; any other requested outcome is held at review,
    // still with ownerApproved as its reason.
    return {requestedOutcome == ExecutionOutcome::formatPreservingApplyReady
                ? ExecutionOutcome::formatPreservingApplyReady
                : ExecutionOutcome::richReadOnlyReview,
            ExecutionReason::ownerApproved};
}

// Builds the whole decision from facts and approvals, so the permission flags cannot disagree with
// the outcome at this point. The stage is recorded but has no influence on the outcome.
ExecutionDecision derive(ExecutionOutcome requestedOutcome, ExecutionReason requestedReason,
                         Stage stage, Facts facts, const Approvals& approvals) {
    ExecutionDecision decision;
    // Must be computed before settle, which takes it as an argument, and before the kinds are
    // moved into the decision below. The kinds are already merged with those of the labels, so a
    // formatted kind known only from a label counts.
    decision.hasRichRepresentation = hasFormattedRepresentation(facts.kinds);
    std::tie(decision.outcome, decision.reason) =
        settle(facts, decision.hasRichRepresentation, approvals, requestedOutcome, requestedReason);
    decision.stage = stage;
    decision.representationKinds = std::move(facts.kinds);
    decision.capabilityLabels = std::move(facts.labels);
    decision.itemCount = facts.itemCount;
    decision.containsEmbeddedObjectPlaceholder = facts.embeddedObject;
    decision.containsAppPrivateFlavor = facts.appPrivate;
    decision.ownerApprovedLiveRead = approvals.liveRead;
    decision.ownerApprovedFormatPreservingApply = approvals.formatPreservingApply;
    decision.hostAppAuthorized = approvals.hostAuthorized;
    decision.rollbackEvidenceAvailable = approvals.rollbackEvidence;

    // Reading and previewing are allowed for review and ready alike, but applying and changing the
    // clipboard only for ready. A ready apply still requires manual review. For plainTextOnly
    // these permissions are all false, and so is usesPlainTextFallback, which marks only the
    // fallback outcome.
    const bool review = decision.outcome == ExecutionOutcome::richReadOnlyReview;
    const bool ready = decision.outcome == ExecutionOutcome::formatPreservingApplyReady;
    decision.usesPlainTextFallback = decision.outcome == ExecutionOutcome::plainTextFallback;
    decision.canReadRichPayload = review || ready;
    decision.canRenderFormatPreservingPreview = review || ready;
    decision.canApplyFormatPreserving = ready;
    decision.canMutateClipboardForRichApply = ready;
    decision.requiresManualReview = review || ready;
    return decision;
}

} // namespace

RichSelectionExecutionDecision::RichSelectionExecutionDecision(
    ExecutionOutcome requestedOutcome, ExecutionReason requestedReason, Stage requestStage,
    const std::optional<SelectionCaptureMetadata>& metadata, bool liveRead,
    bool formatPreservingApply, bool hostAuthorized, bool rollbackEvidence) {
    const auto* inventory = metadata && metadata->pasteboardFlavorInventory
                                ? &*metadata->pasteboardFlavorInventory
                                : nullptr;
    // Without metadata the facts are empty and settle ends at its plain-text row. The last
    // argument can be false because factsFrom detects private flavours from the labels.
    Facts facts = factsFrom(metadata ? metadata->representationKinds : std::vector<Kind>{},
                            inventory ? inventory->capabilityLabels() : std::vector<Capability>{},
                            inventory ? inventory->itemCount : std::nullopt,
                            metadata && metadata->containsEmbeddedObjectPlaceholder, false);
    *this = derive(requestedOutcome, requestedReason, requestStage, std::move(facts),
                   {liveRead, formatPreservingApply, hostAuthorized, rollbackEvidence});
}

std::optional<std::string> RichSelectionExecutionDecision::userStatusMessage() const {
    // Plain selections get no message, but an embedded object or a private flavour is reported
    // even when no formatted kind was found.
    if (!hasRichRepresentation && !containsEmbeddedObjectPlaceholder && !containsAppPrivateFlavor) {
        return std::nullopt;
    }
    switch (outcome) {
    // settle gives this outcome only when all three facts tested above are false, so a decision
    // from derive has already returned by now.
    case ExecutionOutcome::plainTextOnly:
        return std::nullopt;
    case ExecutionOutcome::plainTextFallback:
        switch (reason) {
        case ExecutionReason::ownerApprovalRequired:
            return "Rich formatting detected. Format-preserving edits are off; Murla will use a "
                   "safe plain-text correction.";
        case ExecutionReason::hostAppAuthorizationRequired:
            return "Rich formatting detected. Authorize this app before trying format-preserving "
                   "review.";
        case ExecutionReason::appPrivateFlavorPresent:
            return "This app exposes private formatting. Murla will use a safe plain-text "
                   "correction.";
        case ExecutionReason::embeddedObjectPlaceholderPresent:
            return "This selection contains an embedded object. Murla will use a safe plain-text "
                   "correction.";
        // settle pairs the fallback with just the four reasons handled above, so this text serves
        // only a decision whose fields were set in some other way.
        default:
            return "Rich formatting detected. Murla will use a safe plain-text correction.";
        }
    case ExecutionOutcome::richReadOnlyReview:
        if (reason == ExecutionReason::rollbackEvidenceRequired) {
            return "Rich formatting detected. Review is available, but formatted apply is "
                   "disabled until rollback evidence is ready.";
        }
        // Covers both a missing apply approval and a fully approved selection for which no ready
        // apply was requested.
        return "Rich formatting detected. Review before applying; formatted apply is still "
               "owner-gated.";
    case ExecutionOutcome::formatPreservingApplyReady:
        return "Format-preserving apply is owner-approved for this app. Review before applying.";
    }
    return std::nullopt;
}

// The tokens in the initial list are present in every summary, in this order. The count and the
// two lists follow only when there is something to show, so a reader must not rely on finding
// them.
std::string RichSelectionExecutionDecision::telemetrySummary() const {
    std::vector<std::string> tokens{
        "rich_selection_execution=" + std::string(rawValue(outcome)),
        "reason=" + std::string(rawValue(reason)),
        "stage=" + std::string(rawValue(stage)),
        "rich_representation=" + std::string(telemetryFlag(hasRichRepresentation)),
        "embedded_object=" + std::string(telemetryFlag(containsEmbeddedObjectPlaceholder)),
        "app_private=" + std::string(telemetryFlag(containsAppPrivateFlavor)),
        "owner_live_read=" + std::string(telemetryFlag(ownerApprovedLiveRead)),
        "owner_format_apply=" + std::string(telemetryFlag(ownerApprovedFormatPreservingApply)),
        "host_authorized=" + std::string(telemetryFlag(hostAppAuthorized)),
        "rollback_evidence=" + std::string(telemetryFlag(rollbackEvidenceAvailable)),
        "plain_text_fallback=" + std::string(telemetryFlag(usesPlainTextFallback)),
        "rich_payload_read=" + std::string(telemetryFlag(canReadRichPayload)),
        "format_preview=" + std::string(telemetryFlag(canRenderFormatPreservingPreview)),
        "format_apply=" + std::string(telemetryFlag(canApplyFormatPreserving)),
        "rich_clipboard_mutation=" + std::string(telemetryFlag(canMutateClipboardForRichApply)),
        "manual_review=" + std::string(telemetryFlag(requiresManualReview)),
        "rich_payload=" + std::string(telemetryFlag(producedRichPayload)),
        "formatted_output=" + std::string(telemetryFlag(producedFormattedOutput)),
    };
    if (itemCount) {
        // The constructor keeps the inventory's count as it is, so a negative one can reach this
        // point; -1 is shown as items=0.
        tokens.push_back("items=" + std::to_string(std::max<std::int64_t>(*itemCount, 0)));
    }
    if (!representationKinds.empty()) {
        tokens.push_back("representations=" + rawValueList(representationKinds));
    }
    if (!capabilityLabels.empty()) {
        tokens.push_back("capabilities=" + rawValueList(capabilityLabels));
    }
    return join(tokens, " ");
}

// Writes the derived flags beside the facts for those who read the JSON directly. The decoder
// takes back only the facts, the approvals and the requested outcome, reason and stage, so
// changing a flag such as canApplyFormatPreserving in stored JSON has no effect on decoding.
OrderedJson toJson(const RichSelectionExecutionDecision& decision) {
    OrderedJson json = OrderedJson::object();
    json["outcome"] = jsonEnum(decision.outcome);
    json["reason"] = jsonEnum(decision.reason);
    json["stage"] = jsonEnum(decision.stage);
    json["representationKinds"] = jsonEnumArray(decision.representationKinds);
    json["capabilityLabels"] = jsonEnumArray(decision.capabilityLabels);
    if (decision.itemCount) {
        json["itemCount"] = *decision.itemCount;
    }
    json["hasRichRepresentation"] = decision.hasRichRepresentation;
    json["containsEmbeddedObjectPlaceholder"] = decision.containsEmbeddedObjectPlaceholder;
    json["containsAppPrivateFlavor"] = decision.containsAppPrivateFlavor;
    json["ownerApprovedLiveRead"] = decision.ownerApprovedLiveRead;
    json["ownerApprovedFormatPreservingApply"] = decision.ownerApprovedFormatPreservingApply;
    json["hostAppAuthorized"] = decision.hostAppAuthorized;
    json["rollbackEvidenceAvailable"] = decision.rollbackEvidenceAvailable;
    json["usesPlainTextFallback"] = decision.usesPlainTextFallback;
    json["canReadRichPayload"] = decision.canReadRichPayload;
    json["canRenderFormatPreservingPreview"] = decision.canRenderFormatPreservingPreview;
    json["canApplyFormatPreserving"] = decision.canApplyFormatPreserving;
    json["canMutateClipboardForRichApply"] = decision.canMutateClipboardForRichApply;
    json["requiresManualReview"] = decision.requiresManualReview;
    json["producedRichPayload"] = decision.producedRichPayload;
    json["producedFormattedOutput"] = decision.producedFormattedOutput;
    return json;
}

// Treats the stored outcome and reason as a request and derives the decision again. For example,
// formatted content stored as ready, with three approvals but hostAppAuthorized false, decodes to
// plainTextFallback with hostAppAuthorizationRequired, and canApplyFormatPreserving becomes false.
void fromJson(const JsonReader& reader, RichSelectionExecutionDecision& decision) {
    auto labels = optionalEnumArrayOrEmpty<Capability>(reader, "capabilityLabels");
    auto kinds = optionalEnumArrayOrEmpty<Kind>(reader, "representationKinds");
    const bool embeddedObject =
        reader.optionalBool("containsEmbeddedObjectPlaceholder").value_or(false);
    const bool appPrivate = reader.optionalBool("containsAppPrivateFlavor").value_or(false);
    // An absent approval counts as not given, so incomplete JSON can only lose permissions.
    const Approvals approvals{
        reader.optionalBool("ownerApprovedLiveRead").value_or(false),
        reader.optionalBool("ownerApprovedFormatPreservingApply").value_or(false),
        reader.optionalBool("hostAppAuthorized").value_or(false),
        reader.optionalBool("rollbackEvidenceAvailable").value_or(false),
    };
    // With these defaults, JSON that has neither a reason nor any formatted, embedded or private
    // content decodes to plainTextOnly with noSelectionMetadata.
    const auto outcome =
        reader.optionalEnum<ExecutionOutcome>("outcome").value_or(ExecutionOutcome::plainTextOnly);
    const auto reason = reader.optionalEnum<ExecutionReason>("reason").value_or(
        ExecutionReason::noSelectionMetadata);
    const auto stage = reader.optionalEnum<Stage>("stage").value_or(Stage::preview);
    auto itemCount = reader.optionalInt64("itemCount");
    // A stored -3 becomes 0, while an absent count stays absent.
    if (itemCount && *itemCount < 0) {
        itemCount = 0;
    }
    decision = derive(
        outcome, reason, stage,
        factsFrom(std::move(kinds), std::move(labels), itemCount, embeddedObject, appPrivate),
        approvals);
}

// For a formatted capture with live read and apply approved and the host authorised, but no
// rollback evidence, settle passes the earlier rows and stops at richReadOnlyReview with
// rollbackEvidenceRequired. Adding the evidence yields formatPreservingApplyReady with
// ownerApproved. With no capture, the approvals are still recorded in the decision but do not
// affect its outcome.
RichSelectionExecutionDecision
RichSelectionExecutionPolicy::decision(const RichSelectionExecutionRequest& request) const {
    // Asking for a ready apply with the owner's approval lets the deriving constructor walk its
    // whole table: every missing approval or disqualifying content stops it at its own row.
    // Without a capture, the missing metadata is the reason.
    const bool captured = request.metadata.has_value();
    return {captured ? ExecutionOutcome::formatPreservingApplyReady
                     : ExecutionOutcome::plainTextOnly,
            captured ? ExecutionReason::ownerApproved : ExecutionReason::noSelectionMetadata,
            request.stage,
            request.metadata,
            request.ownerApprovedLiveRead,
            request.ownerApprovedFormatPreservingApply,
            request.hostAppAuthorized,
            request.rollbackEvidenceAvailable};
}

} // namespace murla
