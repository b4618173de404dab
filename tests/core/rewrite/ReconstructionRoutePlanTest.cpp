/*
 * Checks how a preview is routed to plain text or to deferred format-preserving reconstruction. A
 * request joins a capability summary, a gate result and a rollout mode; the planner turns it into
 * a plan that keeps these inputs beside the chosen route and an optional denial reason. The tests
 * then follow such plans through their telemetry line, their JSON form and the diagnostic plan
 * wrapped around them. Shared fixtures supply the inputs, so a test spells out mainly the values
 * it varies.
 */
#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using namespace preview_test;

// One row of the routing table: three inputs, then the expected route and reason. An empty reason
// belongs to the deferred route, where nothing was denied.
struct RouteCase {
    Source source;
    Rollout rollout;
    Decision decision;
    Route route;
    std::optional<RouteReason> reason;
};

TEST(ReconstructionRoutePlanTest, RouteTable) {
    // The rows fix which reason is reported when several could apply. Live editing wins even with
    // a plain-text rollout and a denied gate, as in the second row. For a non-live source the
    // reason names the rollout mode or the denied gate, whichever stands in the way.
    const std::vector<RouteCase> cases{
        {Source::liveEditing, Rollout::allowDeferredFormatPreserving, Decision::eligible,
         Route::plainText, RouteReason::liveEditingUsesPlainText},
        {Source::liveEditing, Rollout::plainTextOnly, Decision::denied, Route::plainText,
         RouteReason::liveEditingUsesPlainText},
        {Source::nonLiveHelper, Rollout::plainTextOnly, Decision::eligible, Route::plainText,
         RouteReason::rolloutModePlainTextOnly},
        {Source::nonLiveHelper, Rollout::allowDeferredFormatPreserving, Decision::denied,
         Route::plainText, RouteReason::formatPreservingGateDenied},
        {Source::nonLiveHelper, Rollout::allowDeferredFormatPreserving, Decision::eligible,
         Route::formatPreservingDeferred, std::nullopt},
    };
    const RewritePreviewReconstructionRouteBoundary boundary;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.source)) + " " + std::string(rawValue(c.rollout)) +
                     " " + std::string(rawValue(c.decision)));
        const auto summary = capabilityPlan().summary();
        // The gate's own reason stays inside the gate result. The plan reports a RouteReason
        // instead, so noRichRepresentation in the fourth row surfaces as
        // formatPreservingGateDenied.
        const auto gate = gateResult(c.source, c.decision,
                                     c.decision == Decision::denied
                                         ? std::optional(GateReason::noRichRepresentation)
                                         : std::nullopt);
        const auto plan = boundary.plan(
            RewritePreviewReconstructionRouteRequestBuilder().request(summary, gate, c.rollout));
        EXPECT_EQ(plan.route, c.route);
        EXPECT_EQ(plan.denialReason, c.reason);
        EXPECT_EQ(plan.usesPlainTextRoute(), c.route == Route::plainText);
        EXPECT_EQ(plan.source, c.source);
        EXPECT_EQ(plan.rolloutMode, c.rollout);
        EXPECT_EQ(plan.capabilitySummary, summary);
        EXPECT_EQ(plan.formatPreservingResult, gate);
    }
}

// The two plans share gate and rollout and differ in the capability summary alone. Route and
// reason agree, yet the plans are unequal because equality covers the carried summary too.
TEST(ReconstructionRoutePlanTest, TheCapabilitySummaryDoesNotChooseButIsCompared) {
    const RewritePreviewReconstructionRoutePlanner planner;
    const auto gate = gateResult(Source::nonLiveHelper, Decision::eligible);
    const auto a =
        planner.plan({capabilityPlan().summary(), gate, Rollout::allowDeferredFormatPreserving});
    const auto b = planner.plan(
        {capabilityPlan({Kind::html}, CapabilityReason::richPayloadReadForbidden).summary(), gate,
         Rollout::allowDeferredFormatPreserving});
    EXPECT_EQ(a.route, b.route);
    EXPECT_EQ(a.denialReason, b.denialReason);
    EXPECT_NE(a, b);
}

TEST(ReconstructionRoutePlanTest, LiveFlowTelemetryNestsBothSummaries) {
    EXPECT_EQ(plainTextRoutePlan().telemetrySummary(),
              "route=plain_text source=live_editing rollout=plain_text_only "
              "reason=live_editing_uses_plain_text "
              "capability={mode=plain_text_only reason=no_rich_representation "
              "representations=plain_text} "
              "format={decision=denied source=live_editing reason=live_editing_denied "
              "representations=plain_text embedded_object=false app_private=false}");
}

TEST(ReconstructionRoutePlanTest, PrintsItsOwnSourceBesideTheGateSource) {
    auto plan = deferredRoutePlan();
    // With start position 0, rfind can match at the beginning or not at all, so a result of 0
    // means the line starts with this prefix. The capability part follows the rollout directly, as
    // a deferred plan has no reason to print.
    EXPECT_EQ(
        plan.telemetrySummary().rfind("route=format_preserving_deferred source=non_live_helper "
                                      "rollout=allow_deferred_format_preserving capability={",
                                      0),
        0u);
    // Overwriting the field after planning makes plan and gate disagree about the source, so the
    // output shows which of the two each part prints.
    plan.source = Source::liveEditing;
    const auto text = plan.telemetrySummary();
    EXPECT_EQ(text.rfind("route=format_preserving_deferred source=live_editing rollout=", 0), 0u);
    EXPECT_NE(text.find("format={decision=eligible source=non_live_helper "), std::string::npos);
}

TEST(ReconstructionRoutePlanTest, ADeferredPlanNeverKeepsADenialReason) {
    const auto gate = gateResult(Source::nonLiveHelper, Decision::eligible);
    // A reason is passed on purpose together with the deferred route; the constructor has to
    // discard it.
    const RewritePreviewReconstructionRoutePlan built(
        Route::formatPreservingDeferred, Rollout::allowDeferredFormatPreserving,
        Source::nonLiveHelper, capabilityPlan().summary(), gate,
        RouteReason::formatPreservingGateDenied);
    EXPECT_FALSE(built.denialReason);

    auto json = toJson(built);
    // Decoding follows the same rule: a reason added to the JSON is ignored, and the result equals
    // the plan built without one.
    json["denialReason"] = "format_preserving_gate_denied";
    EXPECT_EQ(decodeJson<RewritePreviewReconstructionRoutePlan>(encodeJson(json)), built);

    // The opposite gap is not filled in. A plain-text plan given no reason stays without one, and
    // its telemetry goes from rollout straight to capability.
    const RewritePreviewReconstructionRoutePlan plainWithoutReason(
        Route::plainText, Rollout::plainTextOnly, Source::nonLiveHelper, capabilityPlan().summary(),
        gate, std::nullopt);
    EXPECT_FALSE(plainWithoutReason.denialReason);
    EXPECT_EQ(
        plainWithoutReason.telemetrySummary().rfind(
            "route=plain_text source=non_live_helper rollout=plain_text_only capability={", 0),
        0u);
}

TEST(ReconstructionRoutePlanTest, JsonRoundTripAndRequiredKeys) {
    const auto plan = plainTextRoutePlan();
    const auto json = toJson(plan);
    // Having route first shows that keys keep the order they were written in; sorted keys would
    // start with capabilitySummary.
    EXPECT_EQ(std::string(json.begin().key()), "route");
    EXPECT_EQ(decodeJson<RewritePreviewReconstructionRoutePlan>(encodeJson(json)), plan);
    // The optional denialReason is not in this list. A fresh copy for each key leaves the other
    // keys in place, so the error can be traced to the erased one.
    for (const char* key :
         {"route", "rolloutMode", "source", "capabilitySummary", "formatPreservingResult"}) {
        SCOPED_TRACE(key);
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeJson<RewritePreviewReconstructionRoutePlan>(encodeJson(missing)),
                     DecodingError);
    }
}

TEST(ReconstructionRoutePlanTest, ReadinessFormRunsTheGate) {
    RichSelectionCaptureReadinessResult readiness;
    // A non-live source with a readable rich kind is what the gate accepts here. This request
    // overload takes the raw readiness and runs the given builder and gate, where the tests above
    // hand in a finished gate result.
    readiness.source = Source::nonLiveHelper;
    readiness.representationKinds = {Kind::rtf};
    readiness.canReadRichPayload = true;
    const auto request = RewritePreviewReconstructionRouteRequestBuilder().request(
        capabilityPlan().summary(), readiness, Rollout::allowDeferredFormatPreserving,
        RewritePreviewFormatPreservingReconstructionRequestBuilder(),
        RewritePreviewFormatPreservingReconstructionGate());
    EXPECT_TRUE(request.formatPreservingResult.isEligible());
    EXPECT_EQ(RewritePreviewReconstructionRoutePlanner().plan(request).route,
              Route::formatPreservingDeferred);
}

TEST(ReconstructionRoutePlanTest, DiagnosticPlanWrapsTheRoutePlan) {
    const auto routePlan = deferredRoutePlan();
    const RewritePreviewReconstructionRouteDiagnosticPlan direct(routePlan);
    // Recorder, builder and direct construction have to give equal plans, and the telemetry line
    // is that of the wrapped route plan with nothing added.
    EXPECT_EQ(RewritePreviewReconstructionRouteDiagnosticRecorder().plan(routePlan), direct);
    EXPECT_EQ(RewritePreviewReconstructionRouteDiagnosticPlanBuilder().plan(
                  RewritePreviewReconstructionRouteDiagnosticRequest(routePlan)),
              direct);
    EXPECT_EQ(direct.telemetrySummary(), routePlan.telemetrySummary());
    EXPECT_EQ(
        decodeJson<RewritePreviewReconstructionRouteDiagnosticPlan>(encodeJson(toJson(direct))),
        direct);
    EXPECT_THROW(decodeJson<RewritePreviewReconstructionRouteDiagnosticPlan>("{}"), DecodingError);
}

} // namespace
} // namespace murla
