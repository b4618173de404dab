/*
 * Checks the stages that turn a rewritten answer back into a preview, and the decision whether
 * that preview can be applied. The plain-text stage restores protected links, the deferred stage
 * validates the placeholders but yields no text, and the routed stage picks between them by the
 * route plan. Its result feeds the availability boundary, whose outcome is finally recorded in a
 * diagnostic plan. Placeholder errors surface as exceptions on both routes, and result objects
 * discard content that does not fit their outcome.
 */
#include "base/Json.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedReconstruction.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace preview_test;
using RoutedOutcome = RewritePreviewRoutedReconstructionOutcome;
using Availability = RewritePreviewRoutedApplyAvailabilityOutcome;

TEST(ReconstructionStagesTest, PlainTextStageRestoresLikeTheLiveRebuild) {
    const auto protection = linkProtection();
    // The rest of the test relies on the fixture selection going out as "see ", the link token and
    // " soon"; if that changes, the answers below no longer match the protection, so the test
    // stops here.
    ASSERT_EQ(protection.rewriteInput, answer("see ", " soon"));
    const auto rewritten = answer("Look at ", " later.");
    // A plan that lists a kind twice is summarised with it once.
    const auto capability =
        capabilityPlan({Kind::plainText}, CapabilityReason::noRichRepresentation);
    // Setting the field directly gives the plan a duplicate kind. The summary has to equal that of
    // the plan listing plainText once, which shows that duplicates are removed when summarising.
    auto doubled = capability;
    doubled.representationKinds = {Kind::plainText, Kind::plainText};

    const auto result =
        RewritePreviewPlainTextReconstructor().reconstruct(rewritten, protection, doubled);
    EXPECT_EQ(result.previewText, "Look at https://example.com/a later.");
    // The stage must not drift from the rebuild used for live previews, so both are run on the
    // same answer and their texts compared.
    EXPECT_EQ(result.previewText,
              *PlainTextRewritePreview::reconstruct(rewritten, protection).previewText);
    EXPECT_EQ(result.capabilitySummary, capability.summary());

    // Without a plan the text comes back character for character, placeholder look-alikes too.
    const auto unprotected = RewritePreviewProtection::prepare("plain words");
    EXPECT_EQ(RewritePreviewPlainTextReconstructor()
                  .reconstruct(answer("x ", ""), unprotected, capability)
                  .previewText,
              answer("x ", ""));
}

TEST(ReconstructionStagesTest, ChangedPlaceholdersFailEveryStageOnEitherRoute) {
    const auto protection = linkProtection();
    const auto capability = capabilityPlan();
    const RewritePreviewRoutedReconstructor routed;
    // Three ways to break the placeholders: the token is missing, it appears twice in a row, or it
    // carries number 2 although the selection has a single link.
    for (const std::string& rewritten : {std::string("see soon"), answer("see ", "") + kLinkToken,
                                         std::string("see [[MURLA_PROTECTED_URL_2]] soon")}) {
        SCOPED_TRACE(rewritten);
        EXPECT_THROW(
            RewritePreviewPlainTextReconstructor().reconstruct(rewritten, protection, capability),
            RewritePreviewProtectionError);
        EXPECT_THROW(RewritePreviewDeferredFormatReconstructor().reconstruct(
                         rewritten, protection, capability, deferredRoutePlan()),
                     RewritePreviewProtectionError);
        for (const auto& route : {plainTextRoutePlan(), deferredRoutePlan()}) {
            // The error is caught by hand because EXPECT_THROW checks the type alone, and here the
            // case inside it matters as well. Without ADD_FAILURE a call that returns normally
            // would pass unnoticed.
            try {
                routed.reconstruct(rewritten, protection, capability, route);
                ADD_FAILURE() << "expected the placeholders to be refused";
            } catch (const RewritePreviewProtectionError& error) {
                EXPECT_EQ(error,
                          RewritePreviewProtectionError(
                              RewritePreviewProtectionError::Case::protectedReferencesChanged));
            }
        }
    }
}

TEST(ReconstructionStagesTest, DeferredStageChecksTheRouteFirstAndYieldsNoText) {
    const auto protection = linkProtection();
    const RewritePreviewDeferredFormatReconstructor deferred;
    // The route check comes before restoring, whether or not the text would restore.
    for (const std::string& rewritten : {answer("ok ", ""), std::string("no token")}) {
        EXPECT_THROW(
            deferred.reconstruct(rewritten, protection, capabilityPlan(), plainTextRoutePlan()),
            RewritePreviewDeferredFormatReconstructionError);
    }

    // The kinds are assigned again after construction so that the plan surely lists rtf twice,
    // whatever the fixture does with its argument. The summary must still list it once.
    auto capability =
        capabilityPlan({Kind::rtf, Kind::rtf}, CapabilityReason::richPayloadReadForbidden);
    capability.representationKinds = {Kind::rtf, Kind::rtf};
    const auto route = deferredRoutePlan();
    const auto result = deferred.reconstruct(answer("ok ", ""), protection, capability, route);
    EXPECT_EQ(result.routePlan, route);
    // The capability plan's own summary, not the one the route plan carries.
    EXPECT_EQ(result.capabilitySummary.representationKinds, std::vector{Kind::rtf});
    EXPECT_NE(result.capabilitySummary, route.capabilitySummary);
    // The stage's telemetry is the route plan's line behind an outcome prefix, so the summary it
    // prints is the route plan's and not the one held in the result.
    EXPECT_EQ(result.telemetrySummary(),
              "outcome=format_preserving_deferred " + route.telemetrySummary());
}

TEST(ReconstructionStagesTest, RoutedStageDispatchesByRoute) {
    const auto protection = linkProtection();
    const auto capability = capabilityPlan();
    const RewritePreviewRoutedReconstructor routed;

    // Both halves of this test send the same answer and differ in the route alone, so a different
    // outcome can come from nothing else.
    const auto plain =
        routed.reconstruct(answer("see ", " soon!"), protection, capability, plainTextRoutePlan());
    EXPECT_EQ(plain.outcome, RoutedOutcome::plainTextPreviewReady);
    EXPECT_EQ(plain.previewText(), Text("see https://example.com/a soon!"));
    EXPECT_FALSE(plain.deferredFormatResult);
    EXPECT_EQ(plain.telemetrySummary(),
              "outcome=plain_text_preview_ready " + plainTextRoutePlan().telemetrySummary());

    const auto route = deferredRoutePlan();
    const auto deferred =
        routed.reconstruct(answer("see ", " soon!"), protection, capability, route);
    EXPECT_EQ(deferred.outcome, RoutedOutcome::formatPreservingDeferred);
    // The deferred route has no text to show even though this answer would restore cleanly;
    // callers have to treat a missing preview text as a normal result.
    EXPECT_FALSE(deferred.previewText());
    ASSERT_TRUE(deferred.deferredFormatResult);
    EXPECT_EQ(deferred.capabilitySummary(), capability.summary());
    EXPECT_EQ(deferred.telemetrySummary(), deferred.deferredFormatResult->telemetrySummary());
}

TEST(ReconstructionStagesTest, RoutedResultDropsAStageResultOfTheOtherOutcome) {
    const auto route = deferredRoutePlan();
    const RewritePreviewPlainTextReconstructionResult plainText{"text", capabilityPlan().summary()};
    const RewritePreviewDeferredFormatReconstructionResult deferred{route,
                                                                    capabilityPlan().summary()};

    // Both stage results are passed in, but the constructor keeps the one that matches the outcome
    // and clears the other.
    const RewritePreviewRoutedReconstructionResult deferredOutcome(
        RoutedOutcome::formatPreservingDeferred, route, plainText, deferred);
    EXPECT_FALSE(deferredOutcome.plainTextResult);
    EXPECT_TRUE(deferredOutcome.deferredFormatResult);

    // Here the matching result is missing and the one supplied belongs to the other outcome, so
    // neither remains. The capability summary then falls back to the one carried by the route
    // plan.
    const RewritePreviewRoutedReconstructionResult plainOutcome(
        RoutedOutcome::plainTextPreviewReady, route, std::nullopt, deferred);
    EXPECT_FALSE(plainOutcome.deferredFormatResult);
    EXPECT_FALSE(plainOutcome.previewText());
    EXPECT_EQ(plainOutcome.capabilitySummary(), route.capabilitySummary);
}

TEST(ReconstructionStagesTest, OutcomeRawValuesAreExact) {
    // Parsing is exact: one capital letter is enough to get no value.
    EXPECT_EQ(parseEnum<RoutedOutcome>("format_preserving_deferred"),
              RoutedOutcome::formatPreservingDeferred);
    EXPECT_FALSE(parseEnum<RoutedOutcome>("Plain_text_preview_ready"));
}

// One row for the apply decision. The two flags say which stage results are handed to the routed
// result, so a row can describe an outcome whose result is absent.
struct AvailabilityCase {
    const char* name;
    RoutedOutcome outcome;
    bool withPlainText;
    bool withDeferred;
    Availability expected;
};

TEST(ReconstructionStagesTest, ApplyAvailabilityTable) {
    const auto route = deferredRoutePlan();
    // The two stage summaries differ in their kinds, rtf against html, so a summary taken from the
    // wrong stage would not compare equal below.
    const auto plainSummary =
        capabilityPlan({Kind::rtf}, CapabilityReason::richPayloadReadForbidden).summary();
    const auto deferredSummary =
        capabilityPlan({Kind::html}, CapabilityReason::richPayloadReadForbidden).summary();
    const RewritePreviewPlainTextReconstructionResult plainText{"restored", plainSummary};
    const RewritePreviewDeferredFormatReconstructionResult deferred{route, deferredSummary};

    // Plain text is applicable only together with its text; without it the outcome becomes
    // plainTextPreviewMissingNoApply. The deferred outcome stays a no-apply one with or without
    // its result.
    const std::vector<AvailabilityCase> cases{
        {"plain text with its text", RoutedOutcome::plainTextPreviewReady, true, false,
         Availability::plainTextPreviewReady},
        {"plain text built without its text", RoutedOutcome::plainTextPreviewReady, false, false,
         Availability::plainTextPreviewMissingNoApply},
        {"deferred", RoutedOutcome::formatPreservingDeferred, false, true,
         Availability::formatPreservingDeferredNoApply},
        {"deferred without its result", RoutedOutcome::formatPreservingDeferred, false, false,
         Availability::formatPreservingDeferredNoApply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RewritePreviewRoutedReconstructionResult routed(
            c.outcome, route, c.withPlainText ? std::optional(plainText) : std::nullopt,
            c.withDeferred ? std::optional(deferred) : std::nullopt);
        const auto availability = RewritePreviewRoutedApplyAvailabilityBoundary().availability(
            RewritePreviewRoutedApplyAvailabilityRequestBuilder().request(routed));
        EXPECT_EQ(availability.outcome, c.expected);
        EXPECT_EQ(availability.isApplyAvailable(),
                  c.expected == Availability::plainTextPreviewReady);
        // This comparison holds because the row with plain text is also the row whose outcome is
        // ready; a no-apply outcome would drop the text, as the next test shows.
        EXPECT_EQ(availability.previewText().has_value(), c.withPlainText);
        EXPECT_EQ(availability.routePlan, route);
        EXPECT_EQ(availability.capabilitySummary, routed.capabilitySummary());
    }
}

// Two conditions guard applying: the outcome must be ready and the text must exist. Text given to
// a no-apply outcome is dropped in the constructor, and a ready outcome built without text is
// still not applicable.
TEST(ReconstructionStagesTest, AvailabilityResultKeepsItsTextOnlyWhenReady) {
    const RewritePreviewPlainTextReconstructionResult plainText{"restored",
                                                                capabilityPlan().summary()};
    for (const auto outcome : {Availability::formatPreservingDeferredNoApply,
                               Availability::plainTextPreviewMissingNoApply}) {
        const RewritePreviewRoutedApplyAvailabilityResult result(
            outcome, deferredRoutePlan(), capabilityPlan().summary(), plainText);
        EXPECT_FALSE(result.plainTextResult);
        EXPECT_FALSE(result.previewText());
    }
    const RewritePreviewRoutedApplyAvailabilityResult readyWithoutText(
        Availability::plainTextPreviewReady, plainTextRoutePlan(), capabilityPlan().summary());
    EXPECT_FALSE(readyWithoutText.isApplyAvailable());
}

TEST(ReconstructionStagesTest, AvailabilityDiagnosticCarriesNoTextAndRoundTrips) {
    const auto route = deferredRoutePlan();
    const RewritePreviewRoutedApplyAvailabilityResult availability(
        Availability::formatPreservingDeferredNoApply, route,
        capabilityPlan({Kind::html}, CapabilityReason::richPayloadReadForbidden).summary());
    const auto plan = RewritePreviewApplyAvailabilityDiagnosticRecorder().plan(availability);
    // The expected plan is built from route, summary and outcome alone, so no preview text has a
    // way into the diagnostic.
    EXPECT_EQ(
        plan,
        RewritePreviewApplyAvailabilityDiagnosticPlan(
            route, availability.capabilitySummary,
            RewritePreviewApplyAvailabilityDiagnosticOutcome::formatPreservingDeferredNoApply));
    EXPECT_EQ(plan.telemetrySummary(),
              "availability=format_preserving_deferred_no_apply " + route.telemetrySummary());

    const auto json = toJson(plan);
    EXPECT_EQ(decodeJson<RewritePreviewApplyAvailabilityDiagnosticPlan>(encodeJson(json)), plan);
    // Near misses must be refused and not mapped to some default: "plain_text_preview" is a
    // cut-off raw value, and "no_apply" belongs to the preview state outcome enum.
    for (const char* outcome : {"plain_text_preview", "no_apply", ""}) {
        auto broken = json;
        broken["outcome"] = outcome;
        EXPECT_THROW(decodeJson<RewritePreviewApplyAvailabilityDiagnosticPlan>(encodeJson(broken)),
                     DecodingError);
    }
    // An absent outcome is an error too, so old or partial JSON cannot decode into a plan with a
    // made-up outcome.
    auto missing = json;
    missing.erase("outcome");
    EXPECT_THROW(decodeJson<RewritePreviewApplyAvailabilityDiagnosticPlan>(encodeJson(missing)),
                 DecodingError);
}

} // namespace
} // namespace murla
