// The guided setup's texts, progress, footer, seeding and plans, decided without widgets.

#include "app/onboarding/OnboardingFlow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using S = MacOnboardingStep;

// Each row starts from the stored text, so onboardingStep's fallback is tested together with what
// the page shows. "Permissions" with a capital P is not a step name and must produce the whole
// welcome page, including its missing Back button.
TEST(OnboardingFlow, EachStepAndAnUnknownStoredValueHaveTheirHeaderAndFooter) {
    struct Case {
        std::string stored;
        const char* title;
        const char* subtitle;
        bool skip;
        bool back;
        const char* primary;
        OnboardingPrimaryAction action;
    };
    // The tryMurla button reads "Finish setup" but still only advances. Success is the one step
    // whose primary action completes the setup, and the one without Skip, since there is nothing
    // left to skip.
    const std::vector<Case> cases{
        {"welcome", "Welcome", "A quick, resumable setup for editing and dictation.", true, false,
         "Continue", OnboardingPrimaryAction::advance},
        {"processing", "Processing", "Pick a default route; you can change it later in Settings.",
         true, true, "Continue", OnboardingPrimaryAction::advance},
        {"permissions", "Permissions", "Grant only what the feature needs, when it needs it.", true,
         true, "Continue", OnboardingPrimaryAction::advance},
        {"tryMurla", "Try Murla", "Practice the review flow without changing another app.", true,
         true, "Finish setup", OnboardingPrimaryAction::advance},
        {"success", "Ready", "Your choices are saved.", false, true, "Done",
         OnboardingPrimaryAction::complete},
        {"Permissions", "Welcome", "A quick, resumable setup for editing and dictation.", true,
         false, "Continue", OnboardingPrimaryAction::advance},
        {"", "Welcome", "A quick, resumable setup for editing and dictation.", true, false,
         "Continue", OnboardingPrimaryAction::advance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const S step = onboardingStep(c.stored);
        EXPECT_EQ(onboardingStepTitle(step), c.title);
        EXPECT_EQ(onboardingStepSubtitle(step), c.subtitle);
        const OnboardingFooter footer = onboardingFooter(step);
        EXPECT_EQ(footer.showsSkip, c.skip);
        EXPECT_EQ(footer.showsBack, c.back);
        EXPECT_EQ(footer.primaryTitle, c.primary);
        EXPECT_EQ(footer.primaryAction, c.action);
        // The spoken label is derived from the same title as the header, for example "Onboarding
        // step Try Murla", so a changed title has to show up in both.
        EXPECT_EQ(onboardingProgressAccessibilityLabel(step),
                  std::string("Onboarding step ") + c.title);
    }
}

// With permissions as the current step (index 2), dots 0 to 2 are accent and dots 3 and 4 are
// rule, while only title 2 is ink. Dots therefore show progress made, and the title colour shows
// the position.
TEST(OnboardingFlow, ProgressDotsAreAccentUpToTheCurrentStepAndOnlyItsTitleIsInk) {
    const S order[] = {S::welcome, S::processing, S::permissions, S::tryMurla, S::success};
    for (std::size_t current = 0; current < std::size(order); ++current) {
        SCOPED_TRACE(rawValue(order[current]));
        const auto items = onboardingProgress(order[current]);
        // Must stop the test on a mismatch, because the loop below uses the item index on the
        // five-entry order array and would read past its end if there were more items.
        ASSERT_EQ(items.size(), 5U);
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].step, order[i]);
            EXPECT_EQ(items[i].dot, i <= current ? MurlaColor::accent : MurlaColor::rule);
            EXPECT_EQ(items[i].titleColor, i == current ? MurlaColor::ink : MurlaColor::inkSoft);
            // A connector joins an item to the one after it, so items 0 to 3 have one and the last
            // item does not.
            EXPECT_EQ(items[i].hasConnector, i < 4);
        }
    }
    // An unknown stored step lights the first dot only.
    const auto unknown = onboardingProgress(onboardingStep("later"));
    EXPECT_EQ(unknown[0].dot, MurlaColor::accent);
    EXPECT_EQ(unknown[1].dot, MurlaColor::rule);
}

// The rules in order: a computer without local support gets cloud whatever else is set; otherwise
// a stored track that parses wins; otherwise the current track stays. A current cloud with a
// stored "local" becomes local on a supported computer but remains cloud on an unsupported one.
TEST(OnboardingFlow, TheViewStartsWithTheStoredTrackOnlyWhereThisComputerCanRunIt) {
    struct Case {
        OnboardingTrack current;
        bool supported;
        std::optional<std::string> stored;
        OnboardingTrack seeded;
    };
    using T = OnboardingTrack;
    // The row with the stored value "Local" shows the exact match again: the capital makes it
    // unreadable, so it is ignored and the current local track is kept rather than replaced by a
    // default.
    const std::vector<Case> cases{
        {T::cloud, true, std::nullopt, T::cloud},
        {T::local, true, std::nullopt, T::local},
        {T::local, false, std::nullopt, T::cloud},
        {T::cloud, true, "local", T::local},
        {T::cloud, false, "local", T::cloud},
        {T::local, true, "cloud", T::cloud},
        {T::local, false, "cloud", T::cloud},
        {T::local, true, "Local", T::local},
        {T::cloud, true, "", T::cloud},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << rawValue(c.current) << c.supported << c.stored.value_or("<none>"));
        EXPECT_EQ(seededOnboardingTrack(c.current, c.supported, c.stored), c.seeded);
    }
}

TEST(OnboardingFlow, StarterPackIsNeededUnlessAPreparedParakeetCoversTheMissingSpeechModel) {
    using K = ParakeetRuntimeState;
    using E = LocalSpeechRecognitionEngine;
    // A cached runtime counts as prepared just like a ready one, while preparing and failed do
    // not. The engine matters too: a ready Parakeet runtime is no help while Whisper is the
    // selected engine.
    EXPECT_TRUE(hasPreparedParakeetRecognition(E::parakeet, K::ready()));
    EXPECT_TRUE(hasPreparedParakeetRecognition(E::parakeet, K::cached()));
    EXPECT_FALSE(hasPreparedParakeetRecognition(E::parakeet, K::preparing()));
    EXPECT_FALSE(hasPreparedParakeetRecognition(E::parakeet, K::failed("x")));
    EXPECT_FALSE(hasPreparedParakeetRecognition(E::whisper, K::ready()));

    struct Case {
        const char* name;
        bool missing;
        bool parakeet;
        bool rewriteChosen;
        bool needed;
    };
    // The pack is needed when something is missing, unless Parakeet is prepared and a rewrite
    // model is chosen. Both halves of the exception are required: the second row has a rewrite
    // model but no Parakeet, the last has Parakeet but no rewrite model, and both still need the
    // pack.
    const std::vector<Case> cases{
        {"nothing missing", false, false, false, false},
        {"missing, no Parakeet", true, false, true, true},
        {"Parakeet ready, Whisper missing, rewrite model chosen", true, true, true, false},
        {"Parakeet ready, rewrite model missing", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needsLocalStarterPack(c.missing, c.parakeet, c.rewriteChosen), c.needed);
    }
}

TEST(OnboardingFlow, DoneAppliesTheTrackAndDownloadsOnlyForAChosenSupportedNeededLocalTrack) {
    using T = OnboardingTrack;
    struct Case {
        bool apply;
        T track;
        bool supported;
        bool needed;
        bool downloads;
    };
    // The first row is the only one that downloads. Each of the others changes one of the four
    // conditions, so a plan that drops any single condition fails on the matching row.
    const std::vector<Case> cases{
        {true, T::local, true, true, true},   {true, T::local, false, true, false},
        {true, T::local, true, false, false}, {true, T::cloud, true, true, false},
        {false, T::local, true, true, false},
    };
    for (const Case& c : cases) {
        const auto plan = onboardingCompletionPlan(c.apply, c.track, c.supported, c.needed);
        EXPECT_EQ(plan.downloadsStarterPack, c.downloads);
        if (c.apply) {
            // The plan carries the chosen track unchanged, even local on unsupported hardware.
            // Falling back to cloud happens when the state applies the track, not in the plan.
            EXPECT_EQ(plan.appliedTrack, c.track);
            EXPECT_EQ(plan.activityKind, "onboarding.complete");
            EXPECT_EQ(plan.activitySummary, "Completed guided setup");
        } else {
            // Skipping yields no track at all, although local was passed in, so the caller has
            // nothing to apply.
            EXPECT_EQ(plan.appliedTrack, std::nullopt);
            EXPECT_EQ(plan.activityKind, "onboarding.skip");
            EXPECT_EQ(plan.activitySummary, "Skipped guided setup");
        }
    }
}

TEST(OnboardingFlow, SampleBadgesHintAndSuccessSummary) {
    const auto local = onboardingSampleBadges(OnboardingTrack::local);
    // Stops here on a wrong size, because the next checks index both badges.
    ASSERT_EQ(local.size(), 2U);
    EXPECT_EQ(local[0], (RewritePreviewBadge{"processing", std::nullopt, "Local", "macbook.gen2"}));
    EXPECT_EQ(local[1], (RewritePreviewBadge{"sample-safety", std::nullopt,
                                             "Sample \u00B7 no app changed", "checkmark.shield"}));
    const auto cloud = onboardingSampleBadges(OnboardingTrack::cloud);
    EXPECT_EQ(cloud[0], (RewritePreviewBadge{"processing", std::nullopt, "Cloud", "cloud.fill"}));

    // The argument says whether the sample has been reviewed. It switches the text and the icon,
    // and it comes back as the hint's last field.
    EXPECT_EQ(onboardingSampleHint(false),
              (OnboardingSampleHint{"Try Apply or Reject", "hand.tap", false}));
    EXPECT_EQ(onboardingSampleHint(true),
              (OnboardingSampleHint{"Sample reviewed", "checkmark.circle.fill", true}));

    // Shared by two checks because the track has no influence once cloud is the active mode. Only
    // in local mode does the track matter: a cloud track then adds that the preference is saved
    // and waits for sign-in.
    const std::string cloudActive = "Cloud processing is active. Use the tray icon's actions or "
                                    "your configured keyboard shortcuts in any supported editor.";
    EXPECT_EQ(successProcessingSummary(ProcessingMode::cloud, OnboardingTrack::cloud), cloudActive);
    EXPECT_EQ(successProcessingSummary(ProcessingMode::cloud, OnboardingTrack::local), cloudActive);
    EXPECT_EQ(successProcessingSummary(ProcessingMode::local, OnboardingTrack::cloud),
              "Local processing is active. Your Cloud preference is saved and becomes available "
              "after sign-in and service readiness checks.");
    EXPECT_EQ(successProcessingSummary(ProcessingMode::local, OnboardingTrack::local),
              "Local processing is active. Use the tray icon's actions or your configured keyboard "
              "shortcuts in any supported editor.");
}

// The closing page says local processing is active only when a dictation could start now; else
// what is missing and where it comes from.
TEST(OnboardingFlow, TheReadyPageTellsTheTruthAboutTheLocalRoute) {
    // A default-constructed value means that nothing is missing and the computer is supported, so
    // rows below name only the fields that differ.
    const LocalDictationGaps none;
    const auto ready =
        onboardingSuccessContent(ProcessingMode::local, OnboardingTrack::local, none);
    EXPECT_TRUE(ready.ready);
    EXPECT_EQ(ready.systemImage, "checkmark.seal.fill");
    EXPECT_EQ(ready.title, "Murla is ready");
    // With no gaps the page reuses the plain processing summary, so that wording is pinned in one
    // test only.
    EXPECT_EQ(ready.summary,
              successProcessingSummary(ProcessingMode::local, OnboardingTrack::local));

    struct Row {
        const char* name;
        ProcessingMode mode;
        OnboardingTrack track;
        LocalDictationGaps gaps;
        std::string summary;
    };
    // The gaps choose the advice: a missing model leads to a download, a missing helper program to
    // a reinstall, and an unsupported computer to signing in alone. Two missing models are joined
    // in one sentence with "and". The track chooses the ending: "to use Cloud processing" for
    // local, "to use your Cloud preference" for cloud.
    const std::vector<Row> rows{
        {"offline, the starter download failed", ProcessingMode::local, OnboardingTrack::local,
         LocalDictationGaps{.whisperModel = true},
         "Local dictation cannot start yet: it needs a Whisper model. Download the Starter models "
         "from huggingface.co on the Processing step or in Settings → Local Models, or sign "
         "in to use Cloud processing."},
        {"Fix dictation without either model", ProcessingMode::local, OnboardingTrack::local,
         LocalDictationGaps{.whisperModel = true, .rewriteModel = true},
         "Local dictation cannot start yet: it needs a Whisper model and a rewrite model. "
         "Download the Starter models from huggingface.co on the Processing step or in Settings "
         "→ Local Models, or sign in to use Cloud processing."},
        {"the cloud track chosen but not signed in", ProcessingMode::local, OnboardingTrack::cloud,
         LocalDictationGaps{.rewriteModel = true},
         "Local dictation cannot start yet: it needs a rewrite model. Download the Starter models "
         "from huggingface.co on the Processing step or in Settings → Local Models, or sign "
         "in to use your Cloud preference."},
        {"no helper program", ProcessingMode::local, OnboardingTrack::local,
         LocalDictationGaps{.whisperRuntime = true},
         "Local dictation cannot start yet: the Whisper helper program that comes with Murla was "
         "not found. Reinstall Murla, or sign in to use Cloud processing."},
        {"a computer without local models", ProcessingMode::local, OnboardingTrack::cloud,
         LocalDictationGaps{.supportedComputer = false},
         "Local models are unavailable on this computer. To dictate, sign in to use your Cloud "
         "preference."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto content = onboardingSuccessContent(row.mode, row.track, row.gaps);
        EXPECT_FALSE(content.ready);
        EXPECT_EQ(content.systemImage, "exclamationmark.triangle.fill");
        EXPECT_EQ(content.title, "Almost ready");
        EXPECT_EQ(content.summary, row.summary);
        // A page that reports a gap must not also claim that a route is active, whatever the exact
        // wording of the row.
        EXPECT_EQ(content.summary.find("is active"), std::string::npos);
    }
    // The cloud route does not wait for local models.
    EXPECT_TRUE(onboardingSuccessContent(ProcessingMode::cloud, OnboardingTrack::cloud,
                                         LocalDictationGaps{.whisperModel = true})
                    .ready);
}

TEST(OnboardingFlow, APreparedParakeetStandsInForTheWhisperModelNotForTheRewriteModel) {
    // A default decision holds no record, which stands for no model chosen. It is used below for
    // both the rewrite and the transcription model.
    const LocalModelSelectionDecision none;
    // Arguments are computer support, the rewrite decision, the transcription decision and whether
    // the Whisper helper is present. Here only the two models are missing.
    const LocalOfflineReadiness empty(true, none, none, true);
    // The second argument of localDictationGaps says whether dictation needs a rewrite model, the
    // third whether Parakeet is prepared. With both false, only the missing Whisper model is
    // reported although the rewrite model is absent too.
    EXPECT_EQ(localDictationGaps(empty, false, false), (LocalDictationGaps{.whisperModel = true}));
    EXPECT_EQ(localDictationGaps(empty, false, true), LocalDictationGaps{});
    // Parakeet removes the Whisper gap but not the rewrite gap, which appears now that a rewrite
    // model is required.
    EXPECT_EQ(localDictationGaps(empty, true, true), (LocalDictationGaps{.rewriteModel = true}));
    // Without the helper program its gap is reported beside the missing model; one does not hide
    // the other.
    const LocalOfflineReadiness noHelper(true, none, none, false);
    EXPECT_EQ(localDictationGaps(noHelper, false, false),
              (LocalDictationGaps{.whisperModel = true, .whisperRuntime = true}));
    const LocalOfflineReadiness elsewhere(false, none, none, true);
    EXPECT_FALSE(localDictationGaps(elsewhere, false, true).supportedComputer);
}

// The button is recognised by its title: the same running sign-in that blocks "Sign in" leaves
// "Grant" enabled. A row's own actionDisabled flag wins in any case, even when no sign-in is
// running.
TEST(OnboardingFlow, OnlyASignInButtonWaitsForARunningSignIn) {
    ChecklistRowInputs row;
    row.actionTitle = "Sign in";
    EXPECT_TRUE(checklistRowActionEnabled(row, false));
    EXPECT_FALSE(checklistRowActionEnabled(row, true));
    row.actionTitle = "Grant";
    EXPECT_TRUE(checklistRowActionEnabled(row, true));
    row.actionDisabled = true;
    EXPECT_FALSE(checklistRowActionEnabled(row, false));
}

} // namespace
} // namespace murla
