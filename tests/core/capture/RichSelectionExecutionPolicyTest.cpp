/*
 * Checks the policy that decides how far an edit may go with a rich selection: plain text, a
 * plain-text fallback, a read-only review or a format-preserving apply. The facts of the selection
 * are judged first and four approvals after that, and the decision derives its permission flags
 * from the outcome. The same settling is tested for the constructor and for JSON input, where a
 * claimed outcome cannot exceed what facts and approvals allow. Telemetry text and the set of JSON
 * keys are fixed exactly.
 */
#include "core/capture/RichSelectionExecutionPolicy.hpp"
#include "base/Json.hpp"

#include "core/capture/CaptureFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::metadataWith;
using ExecutionOutcome = RichSelectionExecutionOutcome;
using ExecutionReason = RichSelectionExecutionReason;
using ExecutionStage = RichSelectionExecutionStage;
using Kind = SelectionRepresentationKind;
using Capability = SelectionPasteboardFlavorCapability;
using ExecutionDecision = RichSelectionExecutionDecision;

// The defaults describe a rollout with nothing approved, so an empty pair of braces in a test
// means exactly that.
struct Flags {
    bool liveRead = false, formatApply = false, host = false, rollback = false;
};

ExecutionDecision decide(std::optional<SelectionCaptureMetadata> metadata, Flags flags,
                         ExecutionStage stage = ExecutionStage::capture) {
    // The request is filled by position, and its last four values are all booleans. Swapping two
    // of them would still compile and would quietly test the wrong approval.
    return RichSelectionExecutionPolicy().decision({std::move(metadata), stage, flags.liveRead,
                                                    flags.formatApply, flags.host, flags.rollback});
}

// With every approval granted, a lower outcome in a test can only come from the selection itself.
constexpr Flags kAllApproved{true, true, true, true};

const char* const kOwnerApprovalMessage = "Rich formatting detected. Format-preserving edits are "
                                          "off; Murla will use a safe plain-text correction.";
const char* const kRollbackMessage = "Rich formatting detected. Review is available, but "
                                     "formatted apply is disabled until rollback evidence is "
                                     "ready.";

TEST(RichSelectionExecutionPolicyTest, DecisionTable) {
    const auto rich = metadataWith({Kind::plainText, Kind::html});
    struct Case {
        const char* name;
        std::optional<SelectionCaptureMetadata> metadata;
        Flags flags;
        ExecutionOutcome outcome;
        ExecutionReason reason;
        std::optional<std::string> message;
    };
    // The first rows are settled by the selection: missing metadata, an embedded object or a
    // private flavour, then a lack of formatting. A private flavour is checked before formatting,
    // so even plain text with one gets the fallback and a message. The approvals follow in the
    // order live read, format apply, host, rollback. Live read alone allows a review, but adding
    // format apply without the host drops to the fallback, because the host is looked at only
    // after format apply.
    const std::vector<Case> cases{
        {"no metadata", std::nullopt, kAllApproved, ExecutionOutcome::plainTextOnly,
         ExecutionReason::noSelectionMetadata, std::nullopt},
        {"plain", metadataWith({Kind::plainText}), kAllApproved, ExecutionOutcome::plainTextOnly,
         ExecutionReason::noRichRepresentation, std::nullopt},
        {"unknown is not formatting", metadataWith({Kind::unknown}), kAllApproved,
         ExecutionOutcome::plainTextOnly, ExecutionReason::noRichRepresentation, std::nullopt},
        {"links and images are not formatting",
         metadataWith({Kind::plainText},
                      {"public.url", "public.file-url", "public.png", "com.adobe.pdf"}),
         kAllApproved, ExecutionOutcome::plainTextOnly, ExecutionReason::noRichRepresentation,
         std::nullopt},
        {"rtfd flavour, default rollout",
         metadataWith({Kind::plainText}, {"public.rtfd"}),
         {},
         ExecutionOutcome::plainTextFallback,
         ExecutionReason::ownerApprovalRequired,
         kOwnerApprovalMessage},
        {"embedded wins over every approval",
         metadataWith({Kind::html}, {"com.example.private"}, true), kAllApproved,
         ExecutionOutcome::plainTextFallback, ExecutionReason::embeddedObjectPlaceholderPresent,
         "This selection contains an embedded object. Murla will use a safe plain-text "
         "correction."},
        {"private flavour on plain text", metadataWith({Kind::plainText}, {"com.example.private"}),
         kAllApproved, ExecutionOutcome::plainTextFallback,
         ExecutionReason::appPrivateFlavorPresent,
         "This app exposes private formatting. Murla will use a safe plain-text correction."},
        {"live read only",
         rich,
         {true, false, false, false},
         ExecutionOutcome::richReadOnlyReview,
         ExecutionReason::formatPreservingApplyApprovalRequired,
         "Rich formatting detected. Review before applying; formatted apply is still "
         "owner-gated."},
        {"host not authorised",
         rich,
         {true, true, false, true},
         ExecutionOutcome::plainTextFallback,
         ExecutionReason::hostAppAuthorizationRequired,
         "Rich formatting detected. Authorize this app before trying format-preserving review."},
        {"no rollback evidence",
         rich,
         {true, true, true, false},
         ExecutionOutcome::richReadOnlyReview,
         ExecutionReason::rollbackEvidenceRequired,
         kRollbackMessage},
        {"all approved", rich, kAllApproved, ExecutionOutcome::formatPreservingApplyReady,
         ExecutionReason::ownerApproved,
         "Format-preserving apply is owner-approved for this app. Review before applying."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = decide(c.metadata, c.flags);
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.userStatusMessage(), c.message);

        // Review and ready share the rights to read and preview and both ask for a manual review,
        // even when the owner has approved the apply. Only ready adds applying and changing the
        // clipboard.
        const bool review = c.outcome == ExecutionOutcome::richReadOnlyReview;
        const bool ready = c.outcome == ExecutionOutcome::formatPreservingApplyReady;
        EXPECT_EQ(decision.usesPlainTextFallback, c.outcome == ExecutionOutcome::plainTextFallback);
        EXPECT_EQ(decision.canReadRichPayload, review || ready);
        EXPECT_EQ(decision.canRenderFormatPreservingPreview, review || ready);
        EXPECT_EQ(decision.requiresManualReview, review || ready);
        EXPECT_EQ(decision.canApplyFormatPreserving, ready);
        EXPECT_EQ(decision.canMutateClipboardForRichApply, ready);
        // A decision only grants permissions. It holds no payload or output, so both flags stay
        // false even when the outcome is ready.
        EXPECT_FALSE(decision.producedRichPayload || decision.producedFormattedOutput);
    }
    // The messages are joined from several literals. Fixing their lengths catches a space that is
    // lost or doubled at a join when the text is edited.
    EXPECT_EQ(std::string(kOwnerApprovalMessage).size(), 103u);
    EXPECT_EQ(std::string(kRollbackMessage).size(), 112u);
}

TEST(RichSelectionExecutionPolicyTest, FactsOfTheDecision) {
    const auto none = decide(std::nullopt, kAllApproved);
    EXPECT_TRUE(none.representationKinds.empty() && none.capabilityLabels.empty());
    EXPECT_FALSE(none.itemCount);
    EXPECT_FALSE(none.hasRichRepresentation || none.containsEmbeddedObjectPlaceholder ||
                 none.containsAppPrivateFlavor);
    // The items key is left out when there is no count, unlike the readiness summary, which writes
    // items=none.
    EXPECT_EQ(none.telemetrySummary().find("items="), std::string::npos);

    // The stored kinds name only plain text here; html comes from the web archive flavour and
    // makes the selection count as rich.
    const auto archive = decide(metadataWith({Kind::plainText}, {"com.apple.webarchive"}), {});
    EXPECT_EQ(archive.representationKinds, (std::vector{Kind::html, Kind::plainText}));
    EXPECT_TRUE(archive.hasRichRepresentation);

    auto duplicated = metadataWith({Kind::html});
    // The list is set after construction so that the duplicate reaches the policy, which has to
    // remove it itself.
    duplicated.representationKinds = {Kind::html, Kind::html, Kind::plainText};
    EXPECT_EQ(decide(duplicated, {}).representationKinds,
              (std::vector{Kind::html, Kind::plainText}));

    const auto rich = metadataWith({Kind::html}, {"public.html"});
    const auto atCapture = decide(rich, kAllApproved, ExecutionStage::capture);
    for (const auto stage : {ExecutionStage::preview, ExecutionStage::apply}) {
        auto other = decide(rich, kAllApproved, stage);
        EXPECT_EQ(other.stage, stage);
        // The stage is recorded but has no influence. Once it is set back, the decision must equal
        // the one made at capture in every other field.
        other.stage = ExecutionStage::capture;
        EXPECT_EQ(other, atCapture);
    }
}

TEST(RichSelectionExecutionPolicyTest, DerivingConstructorNeverClaimsMore) {
    const auto plain = metadataWith({Kind::plainText});
    const auto rich = metadataWith({Kind::html});
    // Full approvals and a claim of ready do not help a plain selection: both outcome and reason
    // are replaced.
    const ExecutionDecision plainReady(ExecutionOutcome::formatPreservingApplyReady,
                                       ExecutionReason::ownerApproved, ExecutionStage::apply, plain,
                                       true, true, true, true);
    EXPECT_EQ(plainReady.outcome, ExecutionOutcome::plainTextOnly);
    EXPECT_EQ(plainReady.reason, ExecutionReason::noRichRepresentation);

    // Metadata is present, so deriving afresh would give noRichRepresentation. The given reason
    // survives because it fits the plain-text outcome.
    const ExecutionDecision keepsMissingMetadata(
        ExecutionOutcome::plainTextOnly, ExecutionReason::noSelectionMetadata,
        ExecutionStage::apply, plain, false, false, false, false);
    EXPECT_EQ(keepsMissingMetadata.reason, ExecutionReason::noSelectionMetadata);

    // The approvals would allow an apply, but the constructor does not raise a requested review,
    // and it leaves the reason alone too.
    const ExecutionDecision approvedReview(ExecutionOutcome::richReadOnlyReview,
                                           ExecutionReason::ownerApproved, ExecutionStage::apply,
                                           rich, true, true, true, true);
    EXPECT_EQ(approvedReview.outcome, ExecutionOutcome::richReadOnlyReview);
    EXPECT_EQ(approvedReview.reason, ExecutionReason::ownerApproved);

    // Ready stands only together with ownerApproved. Any other reason contradicts it, so the
    // outcome falls back to a review with the reason for a missing apply approval.
    const ExecutionDecision otherReason(ExecutionOutcome::formatPreservingApplyReady,
                                        ExecutionReason::rollbackEvidenceRequired,
                                        ExecutionStage::apply, rich, true, true, true, true);
    EXPECT_EQ(otherReason.outcome, ExecutionOutcome::richReadOnlyReview);
    EXPECT_EQ(otherReason.reason, ExecutionReason::formatPreservingApplyApprovalRequired);
}

TEST(RichSelectionExecutionPolicyTest, TelemetrySummary) {
    const auto decision =
        decide(metadataWith({Kind::plainText, Kind::rtf}, {"public.utf8-plain-text", "public.rtf"}),
               {}, ExecutionStage::capture);
    EXPECT_EQ(decision.telemetrySummary(),
              "rich_selection_execution=plain_text_fallback reason=owner_approval_required "
              "stage=capture rich_representation=true embedded_object=false app_private=false "
              "owner_live_read=false owner_format_apply=false host_authorized=false "
              "rollback_evidence=false plain_text_fallback=true rich_payload_read=false "
              "format_preview=false format_apply=false rich_clipboard_mutation=false "
              "manual_review=false rich_payload=false formatted_output=false items=1 "
              "representations=plain_text,rtf capabilities=plain_text,rtf");

    auto negative = decision;
    // Setting the field directly skips the clamping at construction, so the summary has to clamp
    // for itself. The blanks around the searched text make sure that the whole entry is matched.
    negative.itemCount = -3;
    EXPECT_NE(negative.telemetrySummary().find(" items=0 "), std::string::npos);
}

TEST(RichSelectionExecutionPolicyTest, DecodingSettlesEverythingAgain) {
    // With no kinds and no labels the decision reads as one made without metadata. The default
    // stage is preview, whereas the helper in these tests defaults to capture.
    const auto empty = decodeJson<ExecutionDecision>("{}");
    EXPECT_EQ(empty.outcome, ExecutionOutcome::plainTextOnly);
    EXPECT_EQ(empty.reason, ExecutionReason::noSelectionMetadata);
    EXPECT_EQ(empty.stage, ExecutionStage::preview);
    EXPECT_EQ(empty, ExecutionDecision(
                         ExecutionOutcome::plainTextOnly, ExecutionReason::noSelectionMetadata,
                         ExecutionStage::preview, std::nullopt, false, false, false, false));

    // The closing brace is left off so that each use below can add one more key or end the object
    // as it is.
    const std::string ready =
        R"({"outcome":"format_preserving_apply_ready","reason":"owner_approved","representationKinds":["html"],"ownerApprovedLiveRead":true,"ownerApprovedFormatPreservingApply":true,"rollbackEvidenceAvailable":true)";
    EXPECT_EQ(decodeJson<ExecutionDecision>(ready + R"(,"hostAppAuthorized":true})").outcome,
              ExecutionOutcome::formatPreservingApplyReady);
    // A missing approval reads as false, and the claimed outcome is then settled again: without
    // the host it becomes the fallback, just as in the decision table.
    const auto withoutHost = decodeJson<ExecutionDecision>(ready + "}");
    EXPECT_EQ(withoutHost.outcome, ExecutionOutcome::plainTextFallback);
    EXPECT_EQ(withoutHost.reason, ExecutionReason::hostAppAuthorizationRequired);

    // Permission and product flags in the text are ignored and derived anew. Plain text alone
    // gives neither of them.
    const auto inflated = decodeJson<ExecutionDecision>(
        R"({"producedRichPayload":true,"canApplyFormatPreserving":true,"representationKinds":["plain_text"]})");
    EXPECT_FALSE(inflated.producedRichPayload || inflated.canApplyFormatPreserving);

    // No kinds are given, so html and rtf both come from the labels, which are sorted and stripped
    // of the repeated rtf. The count of -3 is stored as 0.
    const auto labels = decodeJson<ExecutionDecision>(
        R"({"capabilityLabels":["rtf","html","rtf"],"itemCount":-3})");
    EXPECT_EQ(labels.capabilityLabels, (std::vector{Capability::html, Capability::rtf}));
    EXPECT_EQ(labels.representationKinds, (std::vector{Kind::html, Kind::rtf}));
    EXPECT_EQ(labels.itemCount, 0);

    // Each text is wrong in one key: a string for a boolean, a fraction for a count, an unknown
    // stage and an unknown kind. None of them is rounded, skipped or replaced by a default.
    for (const char* broken :
         {R"({"hostAppAuthorized":"yes"})", R"({"itemCount":1.5})", R"({"stage":"review"})",
          R"({"representationKinds":["markdown"]})"}) {
        EXPECT_THROW(decodeJson<ExecutionDecision>(broken), DecodingError) << broken;
    }
}

TEST(RichSelectionExecutionPolicyTest, EncodesEveryKeyAndRoundTrips) {
    const auto withCount = decide(metadataWith({Kind::html}, {"public.html"}), kAllApproved);
    const auto json = toJson(withCount);
    // The fixed number makes this test fail when a field is added to the JSON, a reminder to cover
    // its decoding as well.
    EXPECT_EQ(json.size(), 21u);
    EXPECT_EQ(decodeJson<ExecutionDecision>(encodeJson(json)), withCount);

    // No type identifiers means no inventory and so no item count. That is the only key left out,
    // which takes the total from 21 to 20; false flags and empty lists are still written.
    const auto withoutCount = decide(metadataWith({Kind::rtf}), {true, false, false, false});
    EXPECT_FALSE(toJson(withoutCount).contains("itemCount"));
    EXPECT_EQ(toJson(withoutCount).size(), 20u);
    EXPECT_EQ(decodeJson<ExecutionDecision>(encodeJson(toJson(withoutCount))), withoutCount);
}

} // namespace
} // namespace murla
