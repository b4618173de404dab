/*
 * Checks the gate that decides whether a selection may go on to format-preserving reconstruction.
 * A request builder reduces selection metadata or a readiness result to a MetadataSummary, a
 * source and two permissions. The gate then tests these in a fixed order and returns either
 * eligible or denied with the reason of the first step that failed. The summary brings its kinds
 * and its placeholder flag into agreement when it is built. Telemetry texts and JSON forms of
 * summaries and results are pinned as well.
 */
#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewFormatPreservingReconstruction.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace preview_test;

struct GateCase {
    const char* name;
    Source source;
    // The two permissions vary separately because either one being false is enough for
    // richPayloadReadForbidden.
    bool allowsReconstruction;
    bool allowsReads;
    std::optional<MetadataSummary> summary;
    std::optional<GateReason> reason; // none: eligible
};

// The steps run in this order: source, permissions, presence of a summary, protected placeholder,
// rich kinds. Rows that fail two steps pin the order: with reads forbidden and no summary the
// answer is richPayloadReadForbidden, so the permissions are tested before the summary.
TEST(ReconstructionGateTest, FirstFailingStepDecidesTheReason) {
    const MetadataSummary rtf({Kind::rtf}, false, false);
    const std::vector<GateCase> cases{
        {"live editing with everything allowed", Source::liveEditing, true, true, rtf,
         GateReason::liveEditingDenied},
        {"reads forbidden, no summary", Source::nonLiveHelper, true, false, std::nullopt,
         GateReason::richPayloadReadForbidden},
        {"reconstruction forbidden", Source::nonLiveHelper, false, true, rtf,
         GateReason::richPayloadReadForbidden},
        {"no summary", Source::nonLiveHelper, true, true, std::nullopt,
         GateReason::noSelectionMetadata},
        // The placeholder test runs before the rich-representation test.
        {"html with an app-private flavour", Source::nonLiveHelper, true, true,
         MetadataSummary({Kind::html}, false, true), GateReason::embeddedObjectPlaceholderPresent},
        {"embedded object only", Source::nonLiveHelper, true, true,
         MetadataSummary({Kind::embeddedObjectPlaceholder}, false, false),
         GateReason::embeddedObjectPlaceholderPresent},
        {"plain text only", Source::nonLiveHelper, true, true,
         MetadataSummary({Kind::plainText}, false, false), GateReason::noRichRepresentation},
        {"no kinds", Source::nonLiveHelper, true, true, MetadataSummary({}, false, false),
         GateReason::noRichRepresentation},
        {"unknown is rich", Source::nonLiveHelper, true, true,
         MetadataSummary({Kind::unknown}, false, false), std::nullopt},
    };
    const RewritePreviewFormatPreservingReconstructionGate gate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            gate.evaluate({c.summary, c.source, c.allowsReconstruction, c.allowsReads});
        EXPECT_EQ(result.isEligible(), !c.reason.has_value());
        EXPECT_EQ(result.denialReason, c.reason);
        // The result repeats the source and summary it was given for denials and approvals alike,
        // so it can be logged without the request.
        EXPECT_EQ(result.source, c.source);
        EXPECT_EQ(result.metadataSummary, c.summary);
    }
}

TEST(ReconstructionGateTest, SummaryNormalisesKindsAndThePlaceholderFlag) {
    // The flag adds the placeholder kind, the repeated rtf collapses and the list is sorted, so
    // three entries in become three different entries out.
    const MetadataSummary flagged({Kind::rtf, Kind::plainText, Kind::rtf}, true, false);
    EXPECT_EQ(flagged.representationKinds,
              (std::vector{Kind::embeddedObjectPlaceholder, Kind::plainText, Kind::rtf}));
    EXPECT_TRUE(flagged.containsEmbeddedObjectPlaceholder);

    // The same agreement in the other direction: listing the kind sets the flag although false was
    // passed. The placeholder counts as protected but not as rich.
    const MetadataSummary listed({Kind::embeddedObjectPlaceholder}, false, false);
    EXPECT_TRUE(listed.containsEmbeddedObjectPlaceholder);
    EXPECT_FALSE(listed.hasRichRepresentation());
    EXPECT_TRUE(listed.hasProtectedObjectPlaceholder());
}

TEST(ReconstructionGateTest, SummaryFromMetadataReadsTheFlagAndTheInventory) {
    SelectionCaptureMetadata flagged;
    // Direct assignment leaves the flag and the list out of step, so the agreement checked below
    // comes from the summary's constructor.
    flagged.containsEmbeddedObjectPlaceholder = true;
    flagged.representationKinds = {Kind::plainText};
    const MetadataSummary fromFlag(flagged);
    EXPECT_EQ(fromFlag.representationKinds,
              (std::vector{Kind::embeddedObjectPlaceholder, Kind::plainText}));
    EXPECT_FALSE(fromFlag.containsAppPrivateFlavor);

    // One inventory entry marked appPrivate sets the summary's flag even though the kinds list
    // only plain text. The gate treats that flag like an embedded object and denies the request.
    const SelectionCaptureMetadata withPrivateFlavour(
        4, false, {Kind::plainText}, {},
        SelectionPasteboardFlavorInventory(
            1, {{"com.example.editor", SelectionPasteboardFlavorCapability::appPrivate}}));
    EXPECT_TRUE(MetadataSummary(withPrivateFlavour).containsAppPrivateFlavor);

    // The builder passes the source and permissions through unchanged and decides nothing, so a
    // request that the gate will deny is still built.
    const auto request = RewritePreviewFormatPreservingReconstructionRequestBuilder().request(
        withPrivateFlavour, Source::liveEditing, false, false);
    EXPECT_EQ(request, RewritePreviewFormatPreservingReconstructionRequest(
                           MetadataSummary(withPrivateFlavour), Source::liveEditing, false, false));
    // Missing metadata must stay missing instead of turning into an empty summary, because the
    // gate answers noSelectionMetadata for the one and noRichRepresentation for the other.
    EXPECT_FALSE(RewritePreviewFormatPreservingReconstructionRequestBuilder()
                     .request(std::nullopt, Source::liveEditing, false, false)
                     .metadataSummary);
}

// Both permissions come from the single field canReadRichPayload, so a request built from
// readiness cannot have them differ.
TEST(ReconstructionGateTest, ReadinessBuilderGrantsBothPermissionsOrNeither) {
    RichSelectionCaptureReadinessResult readiness;
    readiness.source = Source::nonLiveHelper;
    readiness.representationKinds = {Kind::html};
    readiness.canReadRichPayload = false;
    const RewritePreviewFormatPreservingReconstructionRequestBuilder builder;
    const RewritePreviewFormatPreservingReconstructionGate gate;

    const auto forbidden = builder.request(readiness);
    EXPECT_FALSE(forbidden.allowsFormatPreservingReconstruction);
    EXPECT_FALSE(forbidden.allowsRichPayloadReads);
    EXPECT_EQ(gate.evaluate(forbidden).denialReason, GateReason::richPayloadReadForbidden);

    // Nothing else changes, and html from a non-live helper meets the remaining steps, so this one
    // field turns the denial into an approval.
    readiness.canReadRichPayload = true;
    const auto allowed = builder.request(readiness);
    EXPECT_TRUE(allowed.allowsFormatPreservingReconstruction && allowed.allowsRichPayloadReads);
    EXPECT_EQ(allowed.metadataSummary, MetadataSummary({Kind::html}, false, false));
    EXPECT_TRUE(gate.evaluate(allowed).isEligible());
}

TEST(ReconstructionGateTest, AnEligibleResultNeverKeepsADenialReason) {
    const RewritePreviewFormatPreservingReconstructionResult built(
        Decision::eligible, Source::nonLiveHelper, std::nullopt, GateReason::noRichRepresentation);
    EXPECT_FALSE(built.denialReason);
    // A missing summary prints the same text as an empty one, so telemetry alone cannot tell them
    // apart.
    EXPECT_EQ(built.telemetrySummary(), "decision=eligible source=non_live_helper "
                                        "representations=none embedded_object=false "
                                        "app_private=false");

    // Decoding drops the stray reason just as construction does, and an absent metadataSummary key
    // decodes to no summary.
    const auto decoded = decodeJson<RewritePreviewFormatPreservingReconstructionResult>(
        R"({"decision":"eligible","source":"non_live_helper","denialReason":"no_rich_representation"})");
    EXPECT_EQ(decoded, built);

    // The reverse is not enforced: a denial without a reason is kept as it is, and no default is
    // filled in, so readers must allow for an empty denialReason.
    const RewritePreviewFormatPreservingReconstructionResult deniedWithoutReason(
        Decision::denied, Source::nonLiveHelper, std::nullopt, std::nullopt);
    EXPECT_FALSE(deniedWithoutReason.denialReason);
}

TEST(ReconstructionGateTest, TelemetryTexts) {
    EXPECT_EQ(MetadataSummary({Kind::rtf, Kind::plainText}, false, true).telemetrySummary(),
              "representations=plain_text,rtf embedded_object=false app_private=true");
    // Both permissions are off and there is no rich kind, yet the reason is live_editing_denied,
    // which shows that the source is tested first.
    const auto live = RewritePreviewFormatPreservingReconstructionGate().evaluate(
        {MetadataSummary({Kind::plainText}, false, false), Source::liveEditing, false, false});
    EXPECT_EQ(live.telemetrySummary(),
              "decision=denied source=live_editing reason=live_editing_denied "
              "representations=plain_text embedded_object=false app_private=false");
}

TEST(ReconstructionGateTest, JsonRoundTripAndLenientSummaryDecoding) {
    // The summary's keys are optional; absent ones become an empty list and false flags.
    const auto summary = decodeJson<MetadataSummary>("{}");
    EXPECT_EQ(summary, MetadataSummary({}, false, false));
    EXPECT_EQ(summary.telemetrySummary(),
              "representations=none embedded_object=false app_private=false");
    // Decoding normalises too: the listed placeholder sets the flag although the JSON has no key
    // for it.
    EXPECT_EQ(
        decodeJson<MetadataSummary>(R"({"representationKinds":["embedded_object_placeholder"]})")
            .containsEmbeddedObjectPlaceholder,
        true);
    // Leniency covers absent keys only; a kind with an unknown name still throws.
    EXPECT_THROW(decodeJson<MetadataSummary>(R"({"representationKinds":["markdown"]})"),
                 DecodingError);

    const auto denied = gateResult(Source::nonLiveHelper, Decision::denied,
                                   GateReason::embeddedObjectPlaceholderPresent,
                                   MetadataSummary({Kind::html}, true, false));
    const auto json = encodeJson(toJson(denied));
    // The exact text fixes the key order as well as the values. The placeholder kind appears
    // before html because the true flag added it and the list was sorted.
    EXPECT_EQ(json, R"({"decision":"denied","source":"non_live_helper","metadataSummary":)"
                    R"({"representationKinds":["embedded_object_placeholder","html"],)"
                    R"("containsEmbeddedObjectPlaceholder":true,"containsAppPrivateFlavor":false},)"
                    R"("denialReason":"embedded_object_placeholder_present"})");
    EXPECT_EQ(decodeJson<RewritePreviewFormatPreservingReconstructionResult>(json), denied);
    // A result is stricter than its summary: a decision alone is not enough to decode one.
    EXPECT_THROW(
        decodeJson<RewritePreviewFormatPreservingReconstructionResult>(R"({"decision":"denied"})"),
        DecodingError);
}

} // namespace
} // namespace murla
