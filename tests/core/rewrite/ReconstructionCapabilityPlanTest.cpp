/*
 * Checks how a planner turns captured selection metadata into a plan made of a mode, a degradation
 * reason and a list of representation kinds. The planner is called directly and through a request
 * builder and boundary, and its plans are compared with ones from the fixture helper
 * capabilityPlan. The summary taken from a plan, its telemetry text and its JSON form are covered
 * too. Planning and summarising sort the kinds and drop repeats, while decoding keeps the stored
 * order, so plans with the same kinds can still compare unequal.
 */
#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using namespace preview_test;

struct PlanningCase {
    const char* name;
    bool embeddedObject;
    std::vector<Kind> kinds;
    CapabilityReason reason;
    // Expected in alphabetical order of the kinds' text names and without repeats: rtf, plain
    // text, html is planned as html, plain_text, rtf.
    std::vector<Kind> plannedKinds;
};

// A placeholder outranks rich kinds: html beside it gives embeddedObjectPlaceholderPresent, not
// richPayloadReadForbidden. The unknown kind counts as rich, so on its own it does not fall back
// to noRichRepresentation. The flag is false in each row, so the last one shows that the listed
// kind is enough.
TEST(ReconstructionCapabilityPlanTest, PlansTheDegradationReasonFromTheCapture) {
    const std::vector<PlanningCase> cases{
        {"no kinds", false, {}, CapabilityReason::noRichRepresentation, {}},
        {"plain text twice",
         false,
         {Kind::plainText, Kind::plainText},
         CapabilityReason::noRichRepresentation,
         {Kind::plainText}},
        {"rich kinds",
         false,
         {Kind::rtf, Kind::plainText, Kind::html},
         CapabilityReason::richPayloadReadForbidden,
         {Kind::html, Kind::plainText, Kind::rtf}},
        {"unknown alone",
         false,
         {Kind::unknown},
         CapabilityReason::richPayloadReadForbidden,
         {Kind::unknown}},
        {"embedded kind",
         false,
         {Kind::html, Kind::embeddedObjectPlaceholder},
         CapabilityReason::embeddedObjectPlaceholderPresent,
         {Kind::embeddedObjectPlaceholder, Kind::html}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionCaptureMetadata metadata;
        metadata.containsEmbeddedObjectPlaceholder = c.embeddedObject;
        // Setting the field directly hands the planner the raw list, repeats included, so the
        // sorting seen in the plan is the planner's own work.
        metadata.representationKinds = c.kinds;
        const auto plan = RewritePreviewReconstructionCapabilityPlanner().plan(
            metadata, RichSelectionCapturePolicy::metadataOnly);
        EXPECT_EQ(plan.mode, kPlainTextOnlyMode);
        EXPECT_EQ(plan.degradationReason, c.reason);
        EXPECT_EQ(plan.representationKinds, c.plannedKinds);
    }
}

TEST(ReconstructionCapabilityPlanTest, TheEmbeddedObjectFlagAloneDecidesWithoutAddingItsKind) {
    // Assigned by hand so that the metadata's own normalisation does not add the kind.
    SelectionCaptureMetadata metadata;
    metadata.containsEmbeddedObjectPlaceholder = true;
    metadata.representationKinds = {Kind::plainText};
    const auto plan = RewritePreviewReconstructionCapabilityPlanner().plan(
        metadata, RichSelectionCapturePolicy::metadataOnly);
    EXPECT_EQ(plan.degradationReason, CapabilityReason::embeddedObjectPlaceholderPresent);
    // The flag changes the reason but not the list, so a reader of the plan must not expect the
    // placeholder kind whenever this reason appears.
    EXPECT_EQ(plan.representationKinds, std::vector{Kind::plainText});
}

TEST(ReconstructionCapabilityPlanTest, MissingMetadataAndEveryPolicyGiveTheSamePlans) {
    const RewritePreviewReconstructionCapabilityPlanner planner;
    // A missing capture has its own reason, distinct from a capture that is present but lists no
    // kinds, which gives noRichRepresentation.
    const auto none = planner.plan(std::nullopt, RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_EQ(none, capabilityPlan({}, CapabilityReason::noSelectionMetadata));
    EXPECT_EQ(none.summary().telemetrySummary(),
              "mode=plain_text_only reason=no_selection_metadata representations=none");

    const SelectionCaptureMetadata metadata(12, false, {Kind::rtf, Kind::plainText});
    const auto plain = planner.plan(metadata, RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_EQ(planner.plan(metadata, RichSelectionCapturePolicy::metadataOnly), plain);
    // Even the policy that permits rich reads yields the plain text plan, so the policy argument
    // does not lift the degradation.
    EXPECT_EQ(planner.plan(metadata, RichSelectionCapturePolicy::richPayloadRead), plain);

    // The staged form plans the same as the planner called directly.
    const RewritePreviewReconstructionCapabilityRequestBoundary boundary;
    const auto request = RewritePreviewReconstructionCapabilityRequestBuilder().request(
        metadata, RichSelectionCapturePolicy::richPayloadRead);
    EXPECT_EQ(request.metadata, metadata);
    EXPECT_EQ(boundary.plan(request), plain);
}

TEST(ReconstructionCapabilityPlanTest, SummaryIsCanonicalAndPrintsItsKinds) {
    auto plan = capabilityPlan({Kind::plainText}, CapabilityReason::richPayloadReadForbidden);
    // Overwriting the field puts an unsorted list with a repeated rtf into a finished plan, which
    // proves that summary() normalises for itself instead of relying on the planner.
    plan.representationKinds = {Kind::rtf, Kind::html, Kind::rtf, Kind::plainText};
    const auto summary = plan.summary();
    EXPECT_EQ(summary.representationKinds, (std::vector{Kind::html, Kind::plainText, Kind::rtf}));
    EXPECT_EQ(summary.telemetrySummary(), "mode=plain_text_only reason=rich_payload_read_forbidden "
                                          "representations=html,plain_text,rtf");
}

TEST(ReconstructionCapabilityPlanTest, DecodingKeepsTheStoredKindOrder) {
    const std::string json = R"({"mode":"plain_text_only","representationKinds":["rtf","html"],)"
                             R"("degradationReason":"rich_payload_read_forbidden"})";
    const auto decoded = decodeJson<RewritePreviewReconstructionCapabilityPlan>(json);
    EXPECT_EQ(decoded.representationKinds, (std::vector{Kind::rtf, Kind::html}));
    // The decoded plan holds rtf before html, whereas the built one holds html before rtf, and
    // equality is sensitive to that order.
    EXPECT_NE(decoded,
              capabilityPlan({Kind::rtf, Kind::html}, CapabilityReason::richPayloadReadForbidden));
    EXPECT_EQ(encodeJson(toJson(decoded)), json);

    const auto summary = decodeJson<RewritePreviewReconstructionCapabilitySummary>(json);
    EXPECT_EQ(summary.representationKinds, (std::vector{Kind::rtf, Kind::html}));
}

// Each document breaks one thing: mode is absent, mode is unknown, a kind is unknown, or the
// reason is in capitals. The last shows that stored values are matched with regard to case.
TEST(ReconstructionCapabilityPlanTest, DecodingRefusesMissingKeysAndUnknownValues) {
    for (
        const char* json : {
            R"({"representationKinds":[],"degradationReason":"no_selection_metadata"})",
            R"({"mode":"rich","representationKinds":[],"degradationReason":"no_selection_metadata"})",
            R"({"mode":"plain_text_only","representationKinds":["markdown"],"degradationReason":"no_selection_metadata"})",
            R"({"mode":"plain_text_only","representationKinds":[],"degradationReason":"NO_SELECTION_METADATA"})",
        }) {
        SCOPED_TRACE(json);
        EXPECT_THROW(decodeJson<RewritePreviewReconstructionCapabilityPlan>(json), DecodingError);
    }
}

} // namespace
} // namespace murla
