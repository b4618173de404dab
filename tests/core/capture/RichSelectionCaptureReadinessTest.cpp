/*
 * Checks how metadata about a selection, its source and a policy mode are turned into a readiness
 * result, which says whether a rich payload may be read. The builder makes a request, the boundary
 * picks the outcome and the first blocking reason, and the result's constructor normalises the
 * facts and can only lower the outcome. Decoding goes through the same kind of settling, so stored
 * permissions carry no weight. The last test wraps a result in a diagnostic plan.
 */
#include "core/capture/RichSelectionCaptureReadiness.hpp"
#include "base/Json.hpp"

#include "core/capture/CaptureFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::metadataWith;
using ReadinessOutcome = RichSelectionCaptureReadinessOutcome;
using ReadinessAction = RichSelectionCaptureReadinessAction;
using ReadinessReason = RichSelectionCaptureReadinessDenialReason;
using Source = RewritePreviewFormatPreservingReconstructionSource;
using Mode = RichSelectionCaptureMode;
using Kind = SelectionRepresentationKind;
using Capability = SelectionPasteboardFlavorCapability;
using ReadinessResult = RichSelectionCaptureReadinessResult;

// Takes the full path through request builder and boundary, so the tests vary only metadata,
// source and mode. Results built directly with the constructor skip the boundary and test the
// normalising alone.
ReadinessResult evaluate(std::optional<SelectionCaptureMetadata> metadata, Source source,
                         Mode mode) {
    return RichSelectionCaptureReadinessBoundary().evaluate(
        RichSelectionCaptureReadinessRequestBuilder().request(std::move(metadata), source,
                                                              RichSelectionCapturePolicy{mode}));
}

TEST(RichSelectionCaptureReadinessTest, BoundaryDecidesInItsOrder) {
    const auto rich = metadataWith({Kind::plainText, Kind::html}, {"public.html"});
    auto plainWithHtmlFlavour = metadataWith({Kind::plainText}, {"public.html"});
    // The inventory still lists public.html after this, so the stored kinds and the flavours
    // disagree.
    plainWithHtmlFlavour.representationKinds = {Kind::plainText}; // as a hand-made record holds

    struct Case {
        const char* name;
        std::optional<SelectionCaptureMetadata> metadata;
        Source source;
        Mode mode;
        ReadinessOutcome outcome;
        std::optional<ReadinessReason> reason;
    };
    // Rows follow the order of the checks: live source, missing metadata, embedded object, private
    // flavour, no rich kind, and then the mode. Where a row has several obstacles, the earliest
    // one gives the reason, as with the row that has both an embedded object and a private
    // flavour. An embedded object counts whether it comes from the flag or from the kinds. An
    // unknown kind counts as rich here, whereas the execution policy does not treat it as
    // formatting.
    const std::vector<Case> cases{
        {"live editing", rich, Source::liveEditing, Mode::richPayloadRead, ReadinessOutcome::denied,
         ReadinessReason::liveEditingDenied},
        {"no metadata", std::nullopt, Source::nonLiveHelper, Mode::richPayloadRead,
         ReadinessOutcome::denied, ReadinessReason::noSelectionMetadata},
        {"embedded before private", metadataWith({Kind::html}, {"com.example.private"}, true),
         Source::nonLiveHelper, Mode::richPayloadRead, ReadinessOutcome::denied,
         ReadinessReason::embeddedObjectPlaceholderPresent},
        {"embedded kind", metadataWith({Kind::html, Kind::embeddedObjectPlaceholder}),
         Source::nonLiveHelper, Mode::richPayloadRead, ReadinessOutcome::denied,
         ReadinessReason::embeddedObjectPlaceholderPresent},
        {"private flavour", metadataWith({Kind::html}, {"com.example.private"}),
         Source::nonLiveHelper, Mode::richPayloadRead, ReadinessOutcome::denied,
         ReadinessReason::appPrivateFlavorPresent},
        {"plain only", metadataWith({Kind::plainText}), Source::nonLiveHelper,
         Mode::richPayloadRead, ReadinessOutcome::denied, ReadinessReason::noRichRepresentation},
        {"stored kinds only count", plainWithHtmlFlavour, Source::nonLiveHelper,
         Mode::richPayloadRead, ReadinessOutcome::denied, ReadinessReason::noRichRepresentation},
        {"unknown is rich", metadataWith({Kind::plainText, Kind::unknown}), Source::nonLiveHelper,
         Mode::richPayloadRead, ReadinessOutcome::richPayloadReadReady, std::nullopt},
        {"plain text mode", rich, Source::nonLiveHelper, Mode::plainTextOnly,
         ReadinessOutcome::denied, ReadinessReason::plainTextOnly},
        {"metadata mode", rich, Source::nonLiveHelper, Mode::metadataOnly,
         ReadinessOutcome::metadataOnly, std::nullopt},
        {"rich read mode", rich, Source::nonLiveHelper, Mode::richPayloadRead,
         ReadinessOutcome::richPayloadReadReady, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = evaluate(c.metadata, c.source, c.mode);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.denialReason, c.reason);
        // Metadata-only is not a refusal and has no reason, yet it does not permit reading the
        // payload; only the ready outcome does.
        EXPECT_EQ(result.canReadRichPayload, c.outcome == ReadinessOutcome::richPayloadReadReady);
        // These three stay false even when the outcome is ready, since readiness covers a read
        // from a non-live source and nothing beyond it.
        EXPECT_FALSE(result.canMutateClipboard || result.canUseLiveSelection ||
                     result.producedRichPayload);
        EXPECT_EQ(result.policyMode, c.mode);
        EXPECT_EQ(result.source, c.source);
    }
}

TEST(RichSelectionCaptureReadinessTest, DeniedResultsStillReportTheirFacts) {
    const auto live = evaluate(metadataWith({Kind::plainText, Kind::html}, {"public.html"}),
                               Source::liveEditing, Mode::richPayloadRead);
    // The kinds were passed with plain text first and come back ordered by raw text, html before
    // plain_text.
    EXPECT_EQ(live.representationKinds, (std::vector{Kind::html, Kind::plainText}));
    EXPECT_EQ(live.capabilityLabels, (std::vector{Capability::html}));
    EXPECT_EQ(live.itemCount, 1);

    const auto none = evaluate(std::nullopt, Source::nonLiveHelper, Mode::metadataOnly);
    // Without metadata the item count is absent rather than 0, so "not known" stays distinct from
    // an empty pasteboard.
    EXPECT_EQ(none, ReadinessResult(ReadinessOutcome::denied, ReadinessReason::noSelectionMetadata,
                                    Source::nonLiveHelper, Mode::metadataOnly, {}, {}, std::nullopt,
                                    false, false));
    EXPECT_FALSE(none.containsEmbeddedObjectPlaceholder || none.containsAppPrivateFlavor);

    auto plainWithHtmlFlavour = metadataWith({Kind::plainText}, {"public.html"});
    plainWithHtmlFlavour.representationKinds = {Kind::plainText};
    const auto flavourOnly =
        evaluate(plainWithHtmlFlavour, Source::nonLiveHelper, Mode::richPayloadRead);
    // The boundary refused this selection for its stored kinds, yet the result adds html from the
    // flavour and reports a rich representation. A denial with noRichRepresentation can therefore
    // sit beside rich facts.
    EXPECT_EQ(flavourOnly.representationKinds, (std::vector{Kind::html, Kind::plainText}));
    EXPECT_TRUE(flavourOnly.hasRichRepresentation());

    const auto both = evaluate(metadataWith({Kind::html}, {"com.example.private"}, true),
                               Source::nonLiveHelper, Mode::richPayloadRead);
    // The denial reason names one obstacle only, so the two markers are needed to show that both
    // were present.
    EXPECT_TRUE(both.containsEmbeddedObjectPlaceholder && both.containsAppPrivateFlavor);
}

// The constructor takes a requested outcome and settles it against source, mode and kinds. It may
// turn ready or metadata-only into denied, but a request for denied is never raised, even if
// nothing blocks it.
TEST(RichSelectionCaptureReadinessTest, NormalisingConstructorOnlyNarrows) {
    const std::vector<Kind> rich{Kind::html};
    struct Case {
        const char* name;
        ReadinessOutcome requested;
        std::optional<ReadinessReason> requestedReason;
        Source source;
        Mode mode;
        std::vector<Kind> kinds;
        ReadinessOutcome outcome;
        std::optional<ReadinessReason> reason;
    };
    // A ready request under metadata mode drops to denied, not to metadata-only. A reason passed
    // with a ready or metadata-only request is discarded, while one passed with a denial is kept
    // even where the live source would give another. A denial without a reason takes the blocking
    // one if there is one, such as noRichRepresentation for plain text, and otherwise stays
    // without.
    const std::vector<Case> cases{
        {"ready under metadata mode", ReadinessOutcome::richPayloadReadReady, std::nullopt,
         Source::nonLiveHelper, Mode::metadataOnly, rich, ReadinessOutcome::denied,
         ReadinessReason::richPayloadReadForbidden},
        {"ready under plain mode", ReadinessOutcome::richPayloadReadReady,
         ReadinessReason::noSelectionMetadata, Source::nonLiveHelper, Mode::plainTextOnly, rich,
         ReadinessOutcome::denied, ReadinessReason::plainTextOnly},
        {"denied without reason under rich mode", ReadinessOutcome::denied, std::nullopt,
         Source::nonLiveHelper, Mode::richPayloadRead, rich, ReadinessOutcome::denied,
         std::nullopt},
        {"denied keeps the given reason", ReadinessOutcome::denied,
         ReadinessReason::appPrivateFlavorPresent, Source::liveEditing, Mode::richPayloadRead, rich,
         ReadinessOutcome::denied, ReadinessReason::appPrivateFlavorPresent},
        {"denied takes the blocking reason",
         ReadinessOutcome::denied,
         std::nullopt,
         Source::nonLiveHelper,
         Mode::richPayloadRead,
         {Kind::plainText},
         ReadinessOutcome::denied,
         ReadinessReason::noRichRepresentation},
        {"metadata whatever the mode", ReadinessOutcome::metadataOnly,
         ReadinessReason::plainTextOnly, Source::nonLiveHelper, Mode::plainTextOnly, rich,
         ReadinessOutcome::metadataOnly, std::nullopt},
        {"metadata from live editing", ReadinessOutcome::metadataOnly, std::nullopt,
         Source::liveEditing, Mode::metadataOnly, rich, ReadinessOutcome::denied,
         ReadinessReason::liveEditingDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty capabilities, no count and false markers leave source, mode and kinds as the only
        // inputs that can change the outcome.
        const ReadinessResult result(c.requested, c.requestedReason, c.source, c.mode, c.kinds, {},
                                     std::nullopt, false, false);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.denialReason, c.reason);
        // The action follows from the settled outcome, not the requested one. No row ends as
        // ready, so two actions are enough here.
        EXPECT_EQ(result.action, c.outcome == ReadinessOutcome::metadataOnly
                                     ? ReadinessAction::keepMetadataOnly
                                     : ReadinessAction::keepPlainText);
    }
    // With no reason to report, the reason key is left out of the summary altogether, while an
    // empty capability list and a missing count are written as none.
    EXPECT_EQ(ReadinessResult(ReadinessOutcome::denied, std::nullopt, Source::nonLiveHelper,
                              Mode::richPayloadRead, rich, {}, std::nullopt, false, false)
                  .telemetrySummary(),
              "outcome=denied action=keep_plain_text source=non_live_helper "
              "policy=rich_payload_read representations=html capabilities=none items=none "
              "embedded_object=false app_private=false can_read_rich_payload=false "
              "can_mutate_clipboard=false can_use_live_selection=false "
              "produced_rich_payload=false");
}

TEST(RichSelectionCaptureReadinessTest, NormalisesListsCountAndMarkers) {
    // The given kinds are plain text only, and the request stays ready because the capabilities
    // add rich kinds first: webArchive brings html and rtfd brings rtf. Settling the outcome
    // before that step would deny it. Duplicates are dropped, both lists are sorted, and the count
    // of -3 becomes 0.
    const ReadinessResult result(
        ReadinessOutcome::richPayloadReadReady, std::nullopt, Source::nonLiveHelper,
        Mode::richPayloadRead, {Kind::plainText, Kind::plainText},
        {Capability::webArchive, Capability::rtfd, Capability::webArchive}, -3, false, false);
    EXPECT_EQ(result.capabilityLabels, (std::vector{Capability::rtfd, Capability::webArchive}));
    EXPECT_EQ(result.representationKinds, (std::vector{Kind::html, Kind::plainText, Kind::rtf}));
    EXPECT_EQ(result.itemCount, 0);
    EXPECT_EQ(result.action, ReadinessAction::allowNonLiveRichPayloadRead);
    EXPECT_TRUE(result.canReadRichPayload);

    // Both markers are passed as false and still come out true, since the placeholder kind and the
    // appPrivate capability each set their own. They are derived before the outcome is settled,
    // which is why a metadata-only request ends up with a denial reason.
    const ReadinessResult marked(ReadinessOutcome::metadataOnly, std::nullopt,
                                 Source::nonLiveHelper, Mode::metadataOnly,
                                 {Kind::embeddedObjectPlaceholder, Kind::html},
                                 {Capability::appPrivate}, std::nullopt, false, false);
    EXPECT_TRUE(marked.containsEmbeddedObjectPlaceholder && marked.containsAppPrivateFlavor);
    EXPECT_EQ(marked.denialReason, ReadinessReason::embeddedObjectPlaceholderPresent);
}

TEST(RichSelectionCaptureReadinessTest, TelemetrySummaries) {
    const auto rich = metadataWith({Kind::plainText, Kind::html}, {"public.html"});
    EXPECT_EQ(evaluate(rich, Source::nonLiveHelper, Mode::metadataOnly).telemetrySummary(),
              "outcome=metadata_only action=keep_metadata_only source=non_live_helper "
              "policy=metadata_only representations=html,plain_text capabilities=html items=1 "
              "embedded_object=false app_private=false can_read_rich_payload=false "
              "can_mutate_clipboard=false can_use_live_selection=false "
              "produced_rich_payload=false");
    // The reason key appears only for the denied result and stands right after the policy. Key
    // order and spelling are compared exactly, so a change to either needs a change here.
    EXPECT_EQ(evaluate(rich, Source::liveEditing, Mode::metadataOnly).telemetrySummary(),
              "outcome=denied action=keep_plain_text source=live_editing policy=metadata_only "
              "reason=live_editing_denied representations=html,plain_text capabilities=html "
              "items=1 embedded_object=false app_private=false can_read_rich_payload=false "
              "can_mutate_clipboard=false can_use_live_selection=false "
              "produced_rich_payload=false");
}

TEST(RichSelectionCaptureReadinessTest, DecodingDerivesWhatItDoesNotTrust) {
    // The text claims several permissions and an action that do not fit a denied outcome. They are
    // worked out again from the outcome, so the claims have no effect.
    const auto inflated = decodeJson<ReadinessResult>(
        R"({"outcome":"denied","source":"non_live_helper","policyMode":"rich_payload_read","representationKinds":["html"],"canReadRichPayload":true,"canMutateClipboard":true,"producedRichPayload":true,"action":"allow_non_live_rich_payload_read"})");
    EXPECT_FALSE(inflated.canReadRichPayload);
    EXPECT_FALSE(inflated.canMutateClipboard || inflated.producedRichPayload);
    EXPECT_EQ(inflated.action, ReadinessAction::keepPlainText);

    // Missing keys fall back to the most restrictive values: denied, live editing and plain text
    // only. The reason is then derived, and the live source comes before the mode and the lack of
    // rich kinds.
    const auto empty = decodeJson<ReadinessResult>("{}");
    EXPECT_EQ(empty.outcome, ReadinessOutcome::denied);
    EXPECT_EQ(empty.source, Source::liveEditing);
    EXPECT_EQ(empty.policyMode, Mode::plainTextOnly);
    EXPECT_EQ(empty.denialReason, ReadinessReason::liveEditingDenied);

    // Defaults apply to absent keys only. A key that is present with an unknown value or the wrong
    // JSON type throws instead of falling back.
    EXPECT_THROW(decodeJson<ReadinessResult>(R"({"outcome":"ready"})"), DecodingError);
    EXPECT_THROW(decodeJson<ReadinessResult>(R"({"itemCount":"1"})"), DecodingError);
    EXPECT_THROW(decodeJson<ReadinessResult>(R"({"containsAppPrivateFlavor":"no"})"),
                 DecodingError);

    // The third result is a denial without a reason, which decoding must not invent. Nothing
    // blocks an html selection under the rich read mode, so the reason stays empty on the way
    // back.
    for (const auto& result :
         {evaluate(metadataWith({Kind::html}, {"public.html", "public.rtf"}), Source::nonLiveHelper,
                   Mode::richPayloadRead),
          evaluate(std::nullopt, Source::liveEditing, Mode::plainTextOnly),
          ReadinessResult(ReadinessOutcome::denied, std::nullopt, Source::nonLiveHelper,
                          Mode::richPayloadRead, {Kind::html}, {}, std::nullopt, false, false)}) {
        EXPECT_EQ(decodeJson<ReadinessResult>(encodeJson(toJson(result))), result);
    }
}

TEST(RichSelectionCaptureReadinessTest, DiagnosticPlanCarriesTheResultUnchanged) {
    const auto result =
        evaluate(metadataWith({Kind::html}), Source::nonLiveHelper, Mode::richPayloadRead);
    const auto plan = RichSelectionCaptureReadinessDiagnosticRecorder().plan(result);
    EXPECT_EQ(plan.result, result);
    // The recorder is a shortcut for wrapping the result in a request and giving it to the
    // builder; both ways must yield the same plan.
    EXPECT_EQ(plan, RichSelectionCaptureReadinessDiagnosticPlanBuilder().plan(
                        RichSelectionCaptureReadinessDiagnosticRequest(result)));
    EXPECT_EQ(plan.telemetrySummary(), result.telemetrySummary());

    const auto json = toJson(plan);
    // The plan stores nothing but its result, and that key is required. An empty object is
    // therefore refused here, although the same text decodes as a bare result with defaults.
    EXPECT_EQ(json.size(), 1u);
    EXPECT_EQ(decodeJson<RichSelectionCaptureReadinessDiagnosticPlan>(encodeJson(json)), plan);
    EXPECT_THROW(decodeJson<RichSelectionCaptureReadinessDiagnosticPlan>("{}"), DecodingError);
}

} // namespace
} // namespace murla
