/*
 * Checks how links, addresses and similar spans are swapped for numbered placeholders before a
 * rewrite and put back afterwards. Preparation yields the text to send and, if anything was
 * protected, a plan; the plain-text rebuild restores the answer with that plan and then diffs it
 * against the selection. Preparation and restoring fail with distinct error cases instead of
 * letting a reference be exposed, lost or doubled. The last tests cover which results can be
 * applied and the raw values of the enums.
 */
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "base/Json.hpp"

#include "base/Regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using AssemblyOutcome = RewritePreviewPreviewStateAssemblyOutcome;
using Availability = RewritePreviewRoutedApplyAvailabilityOutcome;
using Source = LiveRewritePreviewProtectionModeRequestSource;
using Mode = RewritePreviewProtectionMode;

// Returns the error so that callers can compare its case. If nothing is thrown, it records a
// failure and returns invalidProtectedReferences, which also differs from the
// protectedReferencesChanged that the caller expects.
RewritePreviewProtectionError reconstructError(std::string_view rewritten,
                                               const RewritePreviewProtection& protection) {
    try {
        PlainTextRewritePreview::reconstruct(rewritten, protection);
    } catch (const RewritePreviewProtectionError& error) {
        return error;
    }
    ADD_FAILURE() << "the rebuild did not fail";
    return RewritePreviewProtectionError(
        RewritePreviewProtectionError::Case::invalidProtectedReferences);
}

TEST(RewritePreviewProtection, SelectionWithoutReferencesGoesOutUnchanged) {
    // The default preparation leaves inline code and mentions alone, so this text has nothing to
    // protect and gets no plan.
    const auto protection = RewritePreviewProtection::prepare("Fix `this` for @alice");
    EXPECT_EQ(protection.rewriteInput, "Fix `this` for @alice");
    EXPECT_FALSE(protection.protectedPlan.has_value());
    EXPECT_FALSE(protection.metadataSummary().has_value());
    // Without a plan, even a placeholder-looking answer is taken as it stands.
    EXPECT_EQ(protection.restoredPreviewText("Fixed [[MURLA_PROTECTED_URL_1]]"),
              "Fixed [[MURLA_PROTECTED_URL_1]]");

    // The wider preparation does protect both spans. Placeholders are numbered per kind, which is
    // why both end in 1.
    const auto wider = RewritePreviewProtection::prepareAllProtectedSpans("Fix `this` for @alice");
    ASSERT_TRUE(wider.protectedPlan.has_value());
    EXPECT_EQ(wider.rewriteInput,
              "Fix [[MURLA_PROTECTED_INLINE_CODE_1]] for [[MURLA_PROTECTED_MENTION_REFERENCE_1]]");
    EXPECT_EQ(wider.metadataSummary(), "protected placeholders: inline_code=1,mention_reference=1");
    EXPECT_FALSE(RewritePreviewProtection::prepareAllProtectedSpans("plain").protectedPlan);
}

TEST(RewritePreviewProtection, SelectionThatCannotBeClassifiedInTimeIsRefused) {
    // Long runs of dotted one-letter labels make the bare-domain pattern backtrack
    // quadratically; the regex step limit stops it and nothing may go out unshielded.
    std::string dotted;
    for (int i = 0; i < 8000; ++i) {
        dotted += "a.";
    }
    // The address in front is a reference that has to be shielded, so sending the text on after a
    // failed classification would expose it. Preparation turns the RegexTimeout into its own error
    // type.
    const std::string text = "Mail ann@example.com " + dotted;
    EXPECT_THROW(classifyProtectedSpans(text), RegexTimeout);
    // Both static functions share one signature, so the loop can call them through a pointer and
    // hold them to the same rule.
    for (auto prepare : {&RewritePreviewProtection::prepare,
                         &RewritePreviewProtection::prepareAllProtectedSpans}) {
        try {
            prepare(text);
            ADD_FAILURE() << "preparation did not fail";
        } catch (const RewritePreviewProtectionError& error) {
            EXPECT_EQ(error, RewritePreviewProtectionError(
                                 RewritePreviewProtectionError::Case::invalidProtectedReferences));
        }
    }
}

TEST(RewritePreviewProtection, AnAddressEndingInsideACharacterRefusesPreparation) {
    // The bytes after each address join its last letter as one character, so the span has no valid
    // end there. In the second text the first link is fine, yet one bad span is enough to refuse
    // the whole selection.
    for (const std::string text : {"mail x@y.com\xF0\x9F\x8F\xBD",
                                   "see https://example.com and example.org\xF0\x9F\x8F\xBD"}) {
        SCOPED_TRACE(text);
        for (auto prepare : {&RewritePreviewProtection::prepare,
                             &RewritePreviewProtection::prepareAllProtectedSpans}) {
            try {
                prepare(text);
                ADD_FAILURE() << "preparation did not fail";
            } catch (const RewritePreviewProtectionError& error) {
                EXPECT_EQ(error,
                          RewritePreviewProtectionError(
                              RewritePreviewProtectionError::Case::invalidProtectedReferences));
            }
        }
    }
}

TEST(RewritePreviewProtection, ModeResolverGivesTheWiderModeOnlyOutsideLiveEditing) {
    const LiveRewritePreviewProtectionModeResolver resolver;
    EXPECT_EQ(resolver.mode(LiveRewritePreviewProtectionModeRequest::liveEditing()),
              Mode::protectedReferencesOnly);
    EXPECT_EQ(resolver.mode(LiveRewritePreviewProtectionModeRequest::nonLiveAllProtectedSpans()),
              Mode::allProtectedSpans);
    // The wide mode needs both the flag and a non-live source. Each of these requests meets one
    // condition and still gets the narrow mode.
    EXPECT_EQ(resolver.mode({true, Source::liveEditing}), Mode::protectedReferencesOnly);
    EXPECT_EQ(resolver.mode({false, Source::nonLiveHelper}), Mode::protectedReferencesOnly);

    const LiveRewritePreviewProtectionPreparer preparer;
    // The text holds inline code and an address, so the two modes produce different inputs and a
    // mix-up would show.
    const std::string text = "Run `make` and mail a@b.io";
    EXPECT_EQ(preparer.prepare(text, LiveRewritePreviewProtectionModeRequest::liveEditing()),
              RewritePreviewProtection::prepare(text));
    EXPECT_EQ(
        preparer.prepare(text, LiveRewritePreviewProtectionModeRequest::nonLiveAllProtectedSpans()),
        RewritePreviewProtection::prepareAllProtectedSpans(text));
}

TEST(PlainTextRewritePreview, UnchangedAnswerIsANoChangePreviewThatCanStillBeApplied) {
    const std::string selection = "See https://a.io/docs today.";
    const auto protection = RewritePreviewProtection::prepare(selection);
    EXPECT_EQ(protection.metadataSummary(), "protected placeholders: url=1");

    // Sending the protected input straight back stands for a model that changed nothing. Restoring
    // gives the selection again, and the outcome is a no-change preview instead of an error or an
    // empty result.
    const auto result = PlainTextRewritePreview::reconstruct(protection.rewriteInput, protection);
    EXPECT_EQ(result.outcome, AssemblyOutcome::noChangesPreviewReady);
    EXPECT_EQ(result.availabilityOutcome, Availability::plainTextPreviewReady);
    EXPECT_EQ(result.statusMessage, "Looks good. No changes needed.");
    EXPECT_EQ(result.previewText, Text(selection));
    // The size is asserted first because the next line reads element 0. One equal token forms one
    // hunk, so unchanged text is still represented in the diff.
    ASSERT_EQ(result.diffTokens.size(), 1u);
    EXPECT_EQ(result.diffTokens[0].operation, DiffOperation::equal);
    ASSERT_EQ(result.diffHunks.size(), 1u);
    EXPECT_TRUE(result.isApplyAvailable());
}

TEST(PlainTextRewritePreview, ChangedAnswerIsDiffedAfterRestoringMovedReferences) {
    const std::string selection = "pls check https://a.io/x now";
    const auto protection = RewritePreviewProtection::prepare(selection);
    const RewritePreviewProtectionRestorer restorer;
    // The placeholder has moved to the end of the sentence. Restoring goes by token and not by
    // position, so the link follows it.
    const std::string answer = "Now, please check [[MURLA_PROTECTED_URL_1]].";
    EXPECT_EQ(restorer.restoredPreviewText(answer, protection),
              "Now, please check https://a.io/x.");

    const auto result = PlainTextRewritePreview::reconstruct(answer, protection);
    EXPECT_EQ(result.outcome, AssemblyOutcome::previewReady);
    EXPECT_EQ(result.statusMessage, "Preview ready.");
    EXPECT_EQ(result.previewText, Text("Now, please check https://a.io/x."));
    // The set names the hunks to turn back. With none the restored answer results; with all ids
    // the original selection has to come out character for character, which shows that the diff
    // loses nothing.
    EXPECT_EQ(DiffEngine::revisedText(result.diffHunks, {}), "Now, please check https://a.io/x.");
    std::set<int> all;
    for (const auto& hunk : result.diffHunks) {
        all.insert(hunk.id);
    }
    EXPECT_EQ(DiffEngine::revisedText(result.diffHunks, all), selection);
}

TEST(PlainTextRewritePreview, DroppedOrDoubledReferencesFailTheRebuild) {
    const auto protection = RewritePreviewProtection::prepare("Mail a@b.io or c@d.io");
    ASSERT_TRUE(protection.protectedPlan.has_value());
    // The answers drop the second placeholder, repeat it, or contain the real addresses without
    // placeholders. The last one reads correctly, yet it is refused because the check looks for
    // the tokens.
    const std::vector<std::string> broken = {
        "Mail [[MURLA_PROTECTED_EMAIL_ADDRESS_1]]",
        "Mail [[MURLA_PROTECTED_EMAIL_ADDRESS_1]] or [[MURLA_PROTECTED_EMAIL_ADDRESS_2]] "
        "[[MURLA_PROTECTED_EMAIL_ADDRESS_2]]",
        "Mail a@b.io or c@d.io",
    };
    for (const auto& answer : broken) {
        EXPECT_EQ(reconstructError(answer, protection),
                  RewritePreviewProtectionError(
                      RewritePreviewProtectionError::Case::protectedReferencesChanged))
            << answer;
    }
    // The request-based way in has to refuse a dropped reference just like the direct rebuild.
    const RewritePreviewProtectionRestoreRequestBoundary boundary;
    EXPECT_THROW(
        boundary.restoredPreviewText(
            RewritePreviewProtectionRestoreRequestBuilder().request(broken[0], protection)),
        RewritePreviewProtectionError);
}

TEST(RewritePreviewPreviewStateAssemblyResult, NoApplyDropsPreviewContentWhoeverBuildsIt) {
    const auto tokens = DiffEngine::diffWords("a", "b");
    // Text, tokens and hunks are all supplied, and the constructor clears them because the outcome
    // is noApply. No caller can therefore leave applicable content in such a result.
    const RewritePreviewPreviewStateAssemblyResult result(
        AssemblyOutcome::noApply, Availability::formatPreservingDeferredNoApply, Text("b"), tokens,
        DiffEngine::hunks(tokens), RewritePreviewPreviewStateAssemblyResult::noApplyUserMessage);
    EXPECT_FALSE(result.previewText.has_value());
    EXPECT_TRUE(result.diffTokens.empty());
    EXPECT_TRUE(result.diffHunks.empty());
    EXPECT_FALSE(result.isApplyAvailable());
    EXPECT_EQ(result.statusMessage, "Murla skipped this rewrite because format-preserving preview "
                                    "reconstruction is deferred.");

    // Content is kept for a ready outcome, but a ready availability alone does not allow applying:
    // without preview text the answer is still no.
    const RewritePreviewPreviewStateAssemblyResult missingText(AssemblyOutcome::previewReady,
                                                               Availability::plainTextPreviewReady,
                                                               std::nullopt, tokens, {}, "");
    EXPECT_EQ(missingText.diffTokens, tokens);
    EXPECT_FALSE(missingText.isApplyAvailable());
}

TEST(RewritePreviewProtection, RawValuesConvertBothWays) {
    // The parameter is taken by value, so decltype gives the plain enum type that parseEnum needs.
    // Checking both directions catches a raw value that can be written but not read back.
    auto expectRaw = [](auto value, std::string_view raw) {
        using E = decltype(value);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(parseEnum<E>(raw), value);
    };
    expectRaw(AssemblyOutcome::previewReady, "preview_ready");
    expectRaw(AssemblyOutcome::noChangesPreviewReady, "no_changes_preview_ready");
    expectRaw(AssemblyOutcome::noApply, "no_apply");
    expectRaw(Availability::plainTextPreviewReady, "plain_text_preview_ready");
    expectRaw(Availability::formatPreservingDeferredNoApply, "format_preserving_deferred_no_apply");
    expectRaw(Availability::plainTextPreviewMissingNoApply, "plain_text_preview_missing_no_apply");
    expectRaw(Mode::protectedReferencesOnly, "protected_references_only");
    expectRaw(Mode::allProtectedSpans, "all_protected_spans");
    expectRaw(Source::liveEditing, "live_editing");
    expectRaw(Source::nonLiveHelper, "non_live_helper");
    // Parsing accepts neither other capitals nor shortened names such as "all" or "live".
    EXPECT_FALSE(parseEnum<AssemblyOutcome>("Preview_Ready").has_value());
    EXPECT_FALSE(parseEnum<Availability>("").has_value());
    EXPECT_FALSE(parseEnum<Mode>("all").has_value());
    EXPECT_FALSE(parseEnum<Source>("live").has_value());
    // The JSON form is the raw value as a quoted string, not a number, so reordering the enum does
    // not change stored data.
    EXPECT_EQ(encodeJson(jsonEnum(Availability::plainTextPreviewReady)),
              R"("plain_text_preview_ready")");
}

} // namespace
} // namespace murla
