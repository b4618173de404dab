/*
 * Checks the diagnostic plans that record how a reconstruction ended, in two parallel families:
 * routed plans wrap a route plan, the others wrap a capability summary. A recorder builds a plan
 * from a stage result on success, or from a protection error when the stage fails closed. A
 * failure reason is kept only beside failClosed, a rule tested on construction, in the request and
 * in JSON decoding. Telemetry puts the outcome, and the failure if there is one, ahead of the
 * wrapped object's own text.
 */
#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionDiagnostics.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace preview_test;
using RoutedDiagnosticOutcome = RewritePreviewRoutedReconstructionDiagnosticOutcome;
using RoutedReason = RewritePreviewRoutedReconstructionDiagnosticFailureReason;
using DiagnosticOutcome = RewritePreviewReconstructionDiagnosticOutcome;
using Reason = RewritePreviewReconstructionDiagnosticFailureReason;

// A reason passed with another outcome is not an error; it is dropped silently, so a reason that
// is present implies failClosed.
TEST(ReconstructionDiagnosticsTest, AReasonSurvivesOnlyBesideFailClosed) {
    const auto route = plainTextRoutePlan();
    for (const auto outcome : {RoutedDiagnosticOutcome::plainTextPreviewReady,
                               RoutedDiagnosticOutcome::formatPreservingDeferred}) {
        const RewritePreviewRoutedReconstructionDiagnosticPlan plan(
            route, outcome, RoutedReason::protectedReferencesChanged);
        EXPECT_FALSE(plan.failureReason());
        // The key is left out altogether rather than written as null.
        EXPECT_FALSE(toJson(plan).contains("failureReason"));
        EXPECT_EQ(plan.telemetrySummary(),
                  "outcome=" + std::string(rawValue(outcome)) + " " + route.telemetrySummary());
        // The request and the plan builder keep the same rule.
        const RewritePreviewRoutedReconstructionDiagnosticRequest request(
            route, outcome, RoutedReason::invalidProtectedReferences);
        EXPECT_FALSE(request.failureReason());
        // The request was given a different reason from the plan, yet the results are equal
        // because both reasons were dropped.
        EXPECT_EQ(RewritePreviewRoutedReconstructionDiagnosticPlanBuilder().plan(request), plan);
    }

    // The rule runs one way: failClosed without a reason is accepted, and its telemetry then
    // simply has no failure part.
    const RewritePreviewReconstructionDiagnosticPlan noReason(capabilityPlan().summary(),
                                                              DiagnosticOutcome::failClosed);
    EXPECT_EQ(noReason.outcome(), DiagnosticOutcome::failClosed);
    EXPECT_EQ(noReason.telemetrySummary(),
              "outcome=fail_closed " + capabilityPlan().summary().telemetrySummary());
}

TEST(ReconstructionDiagnosticsTest, DecodingAppliesTheSameRule) {
    const auto summary = capabilityPlan().summary();
    auto json = toJson(RewritePreviewReconstructionDiagnosticPlan(
        summary, DiagnosticOutcome::plainTextPreviewReady));
    // Adds a reason that the encoder would have left out, and an unknown key. Decoding drops the
    // first because of the outcome and ignores the second.
    json["failureReason"] = "invalid_protected_references";
    json["extra"] = 1;
    const auto decoded = decodeJson<RewritePreviewReconstructionDiagnosticPlan>(encodeJson(json));
    EXPECT_EQ(decoded.outcome(), DiagnosticOutcome::plainTextPreviewReady);
    EXPECT_FALSE(decoded.failureReason());

    // Only the outcome changes, and the same stored reason is now kept.
    json["outcome"] = "fail_closed";
    EXPECT_EQ(
        decodeJson<RewritePreviewReconstructionDiagnosticPlan>(encodeJson(json)).failureReason(),
        Reason::invalidProtectedReferences);

    // The outcome is stricter than the reason: an unknown value or a missing key makes decoding
    // throw.
    json["outcome"] = "failed";
    EXPECT_THROW(decodeJson<RewritePreviewReconstructionDiagnosticPlan>(encodeJson(json)),
                 DecodingError);
    json.erase("outcome");
    EXPECT_THROW(decodeJson<RewritePreviewReconstructionDiagnosticPlan>(encodeJson(json)),
                 DecodingError);
}

TEST(ReconstructionDiagnosticsTest, FailClosedPlansNameTheProtectionError) {
    const auto route = deferredRoutePlan();
    const auto summary = capabilityPlan().summary();
    const RewritePreviewRoutedReconstructionDiagnosticRecorder routed;
    const RewritePreviewReconstructionDiagnosticRecorder reconstruction;

    // The error's case becomes the reason of the same name in the recorder's own enum, and the
    // route is carried along for the telemetry text.
    const auto changed = routed.failClosedPlan(
        route, RewritePreviewProtectionError(
                   RewritePreviewProtectionError::Case::protectedReferencesChanged));
    EXPECT_EQ(changed.failureReason(), RoutedReason::protectedReferencesChanged);
    EXPECT_EQ(changed.telemetrySummary(),
              "outcome=fail_closed failure=protected_references_changed " +
                  route.telemetrySummary());
    EXPECT_EQ(
        decodeJson<RewritePreviewRoutedReconstructionDiagnosticPlan>(encodeJson(toJson(changed))),
        changed);

    const auto invalid = reconstruction.failClosedPlan(
        summary, RewritePreviewProtectionError(
                     RewritePreviewProtectionError::Case::invalidProtectedReferences));
    EXPECT_EQ(invalid.failureReason(), Reason::invalidProtectedReferences);
    EXPECT_EQ(toJson(invalid)["failureReason"], "invalid_protected_references");
    EXPECT_EQ(invalid.telemetrySummary(),
              "outcome=fail_closed failure=invalid_protected_references " +
                  summary.telemetrySummary());
}

TEST(ReconstructionDiagnosticsTest, SuccessPlansFollowTheStageResult) {
    const auto route = deferredRoutePlan();
    const RewritePreviewRoutedReconstructionResult deferred(
        RewritePreviewRoutedReconstructionOutcome::formatPreservingDeferred, route);
    // The diagnostic outcome is taken from the result, so a deferral is not reported as a ready
    // plain text preview. The request's success() factory must map it the same way.
    const auto routedPlan =
        RewritePreviewRoutedReconstructionDiagnosticRecorder().successPlan(deferred);
    EXPECT_EQ(routedPlan.outcome(), RoutedDiagnosticOutcome::formatPreservingDeferred);
    EXPECT_EQ(routedPlan.routePlan(), route);
    EXPECT_EQ(RewritePreviewRoutedReconstructionDiagnosticRequest::success(deferred).outcome(),
              RoutedDiagnosticOutcome::formatPreservingDeferred);

    // The text holds a marker word so that any copy of it in the diagnostics can be found by a
    // search.
    const RewritePreviewPlainTextReconstructionResult plainText{"secret words",
                                                                capabilityPlan().summary()};
    const auto plan = RewritePreviewReconstructionDiagnosticRecorder().successPlan(plainText);
    EXPECT_EQ(plan, RewritePreviewReconstructionDiagnosticPlan(
                        plainText.capabilitySummary, DiagnosticOutcome::plainTextPreviewReady));
    // The plan takes only the capability summary from the result; the user's text must stay out of
    // the encoded diagnostics.
    EXPECT_EQ(encodeJson(toJson(plan)).find("secret"), std::string::npos);
}

} // namespace
} // namespace murla
