/*
 * Turns the current setup step, the track choice and the readiness flags into plain values that a
 * view can show or carry out. The functions keep no state and read only their arguments and
 * constant tables, so they can be called in any order. The progress row, footer and labels derive
 * from the step, the completion plan and success content from track and mode. For the success
 * page, localDictationGaps reduces the readiness data to flags, and onboardingSuccessContent puts
 * them into words.
 */
#include "app/onboarding/OnboardingFlow.hpp"

#include <array>

namespace murla {

namespace {

struct StepText {
    MacOnboardingStep step;
    std::string_view title;
    std::string_view subtitle;
};

// The row count is written out by hand. A step added to the enum without a row here still compiles
// and shows the welcome texts through the fallback in textOf.
constexpr std::array<StepText, 5> kStepTexts{{
    {MacOnboardingStep::welcome, "Welcome", "A quick, resumable setup for editing and dictation."},
    {MacOnboardingStep::processing, "Processing",
     "Pick a default route; you can change it later in Settings."},
    {MacOnboardingStep::permissions, "Permissions",
     "Grant only what the feature needs, when it needs it."},
    {MacOnboardingStep::tryMurla, "Try Murla",
     "Practice the review flow without changing another app."},
    {MacOnboardingStep::success, "Ready", "Your choices are saved."},
}};

// Searches by value, so the rows need not follow the order of the step table. The reference points
// into a constant table and stays valid for the whole run.
const StepText& textOf(MacOnboardingStep step) {
    for (const StepText& text : kStepTexts) {
        if (text.step == step) {
            return text;
        }
    }
    return kStepTexts.front();
}

// Order comes from the step table, the same source next and previous use, not from the numeric
// values of the enum. A step missing there counts as position 0.
std::size_t positionOf(MacOnboardingStep step) {
    const auto& steps = EnumTable<MacOnboardingStep>::entries;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].value == step) {
            return i;
        }
    }
    return 0;
}

} // namespace

MacOnboardingStep onboardingStep(std::string_view storedRawValue) {
    return parseEnum<MacOnboardingStep>(storedRawValue).value_or(MacOnboardingStep::welcome);
}

std::string_view onboardingStepTitle(MacOnboardingStep step) {
    return textOf(step).title;
}

std::string_view onboardingStepSubtitle(MacOnboardingStep step) {
    return textOf(step).subtitle;
}

// Compares positions: with permissions (2) current, welcome (0), processing (1) and permissions
// itself are accent, while tryMurla (3) and success (4) are rule.
MurlaColor onboardingStepProgressColor(MacOnboardingStep current, MacOnboardingStep step) {
    return positionOf(current) >= positionOf(step) ? MurlaColor::accent : MurlaColor::rule;
}

std::vector<OnboardingProgressItem> onboardingProgress(MacOnboardingStep current) {
    const auto& steps = EnumTable<MacOnboardingStep>::entries;
    std::vector<OnboardingProgressItem> items;
    items.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const MacOnboardingStep step = steps[i].value;
        // The connector test looks one ahead: of five steps, i = 3 gives 4 < 5 and a line, i = 4
        // gives 5 < 5 and none.
        items.push_back(OnboardingProgressItem{
            .step = step,
            .title = std::string(onboardingStepTitle(step)),
            .dot = onboardingStepProgressColor(current, step),
            .titleColor = step == current ? MurlaColor::ink : MurlaColor::inkSoft,
            .hasConnector = i + 1 < steps.size(),
        });
    }
    return items;
}

std::string onboardingProgressAccessibilityLabel(MacOnboardingStep current) {
    return "Onboarding step " + std::string(onboardingStepTitle(current));
}

// Only success changes primaryAction. The other steps keep the advance default, so the "Finish
// setup" button of tryMurla carries advance, not complete.
OnboardingFooter onboardingFooter(MacOnboardingStep current) {
    OnboardingFooter footer;
    footer.showsSkip = current != MacOnboardingStep::success;
    footer.showsBack = previous(current).has_value();
    // There is no default case, so compilers that warn about unhandled enum values can point here
    // when a step is added. Without its own case, a step would get an empty button title.
    switch (current) {
    case MacOnboardingStep::success:
        footer.primaryTitle = "Done";
        footer.primaryAction = OnboardingPrimaryAction::complete;
        break;
    case MacOnboardingStep::tryMurla:
        footer.primaryTitle = "Finish setup";
        break;
    case MacOnboardingStep::welcome:
    case MacOnboardingStep::processing:
    case MacOnboardingStep::permissions:
        footer.primaryTitle = "Continue";
        break;
    }
    return footer;
}

bool checklistRowActionEnabled(const ChecklistRowInputs& row, bool signingIn) {
    if (row.actionDisabled) {
        return false;
    }
    // Matches the exact button text, so rewording "Sign in" where a row is built needs the same
    // change here. A row without an actionTitle compares unequal and is not held back by a running
    // sign-in.
    return !(signingIn && row.actionTitle == "Sign in");
}

bool hasPreparedParakeetRecognition(LocalSpeechRecognitionEngine engine,
                                    const ParakeetRuntimeState& state) {
    // A ready or cached runtime does not count while another engine is selected; both conditions
    // must hold.
    return engine == LocalSpeechRecognitionEngine::parakeet &&
           (state.kind() == ParakeetRuntimeState::Kind::ready ||
            state.kind() == ParakeetRuntimeState::Kind::cached);
}

// Nothing is downloaded unless starter entries are missing. With entries missing and a rewrite
// model chosen, the answer is false if Parakeet is prepared, but true if it is not.
bool needsLocalStarterPack(bool starterEntriesMissing, bool hasPreparedParakeet,
                           bool rewriteModelChosen) {
    if (!starterEntriesMissing) {
        return false;
    }
    if (!hasPreparedParakeet) {
        return true;
    }
    // Only the rewrite model counts: a prepared Parakeet replaces the Whisper starter model.
    return !rewriteModelChosen;
}

OnboardingTrack seededOnboardingTrack(OnboardingTrack current, bool supportsLocalTextModels,
                                      const std::optional<std::string>& storedTrack) {
    // This starting value survives when the stored text is absent, names no track, or says local
    // on hardware without local text models. With support, a stored "cloud" overrides a current
    // local; without it, a stored "local" still ends as cloud.
    OnboardingTrack track = supportsLocalTextModels ? current : OnboardingTrack::cloud;
    if (storedTrack) {
        if (const auto stored = parseEnum<OnboardingTrack>(*storedTrack)) {
            if (*stored == OnboardingTrack::cloud || supportsLocalTextModels) {
                track = *stored;
            }
        }
    }
    return track;
}

OnboardingCompletionPlan onboardingCompletionPlan(bool applyTrack, OnboardingTrack preferredTrack,
                                                  bool supportsLocalTextModels,
                                                  bool needsStarterPack) {
    OnboardingCompletionPlan plan;
    // Skipping leaves appliedTrack empty and downloadsStarterPack false whatever the other
    // arguments say, so the plan then differs from an empty one only in the activity texts.
    if (applyTrack) {
        plan.appliedTrack = preferredTrack;
        // The track chosen in the view decides, not the mode applying it produced.
        plan.downloadsStarterPack =
            preferredTrack == OnboardingTrack::local && supportsLocalTextModels && needsStarterPack;
        plan.activityKind = "onboarding.complete";
        plan.activitySummary = "Completed guided setup";
    } else {
        plan.activityKind = "onboarding.skip";
        plan.activitySummary = "Skipped guided setup";
    }
    return plan;
}

std::vector<RewritePreviewBadge> onboardingSampleBadges(OnboardingTrack preferredTrack) {
    const bool local = preferredTrack == OnboardingTrack::local;
    return {
        RewritePreviewBadge{.id = "processing",
                            .title = std::nullopt,
                            .value = local ? "Local" : "Cloud",
                            .systemImage = local ? "macbook.gen2" : "cloud.fill"},
        RewritePreviewBadge{.id = "sample-safety",
                            .title = std::nullopt,
                            .value = "Sample \u00B7 no app changed",
                            .systemImage = "checkmark.shield"},
    };
}

OnboardingSampleHint onboardingSampleHint(bool sampleWasReviewed) {
    if (sampleWasReviewed) {
        return {
            .text = "Sample reviewed", .systemImage = "checkmark.circle.fill", .reviewed = true};
    }
    return {.text = "Try Apply or Reject", .systemImage = "hand.tap", .reviewed = false};
}

std::string_view successProcessingSummary(ProcessingMode activeMode,
                                          OnboardingTrack preferredTrack) {
    // The active mode is tested before the preference because the two can differ: a user who
    // prefers Cloud but still runs locally gets the second text. Each return is a string literal,
    // so the view never dangles.
    if (activeMode == ProcessingMode::cloud) {
        return "Cloud processing is active. Use the tray icon's actions or your configured "
               "keyboard shortcuts in any supported editor.";
    }
    if (preferredTrack == OnboardingTrack::cloud) {
        return "Local processing is active. Your Cloud preference is saved and becomes available "
               "after sign-in and service readiness checks.";
    }
    return "Local processing is active. Use the tray icon's actions or your configured keyboard "
           "shortcuts in any supported editor.";
}

LocalDictationGaps localDictationGaps(const LocalOfflineReadiness& readiness,
                                      bool requiresRewriteModel, bool hasPreparedParakeet) {
    LocalDictationGaps gaps;
    // This flag has the opposite sense of the other three: true means no gap. With a prepared
    // Parakeet both Whisper flags keep their false defaults, even if readiness reports neither
    // model nor helper.
    gaps.supportedComputer = readiness.supportsLocalRuntime;
    gaps.rewriteModel = requiresRewriteModel && !readiness.rewriteDecision.hasModel();
    if (!hasPreparedParakeet) {
        gaps.whisperModel = !readiness.transcriptionDecision.hasModel();
        gaps.whisperRuntime = !readiness.hasWhisperRuntime;
    }
    return gaps;
}

OnboardingSuccessContent onboardingSuccessContent(ProcessingMode activeMode,
                                                  OnboardingTrack preferredTrack,
                                                  const LocalDictationGaps& localGaps) {
    // Cloud mode counts as ready without looking at the gaps, since they describe only a local
    // dictation.
    if (activeMode == ProcessingMode::cloud || !localGaps.any()) {
        return {.ready = true,
                .systemImage = "checkmark.seal.fill",
                .title = std::string(kOnboardingSuccessTitle),
                .summary = std::string(successProcessingSummary(activeMode, preferredTrack))};
    }
    OnboardingSuccessContent content{.ready = false,
                                     .systemImage = "exclamationmark.triangle.fill",
                                     .title = std::string(kOnboardingNotReadyTitle),
                                     .summary = {}};
    // Closes each of the three not-ready summaries, so the text before it must end in a form it
    // can continue, such as "To dictate, " or "or ".
    const std::string_view orCloud = preferredTrack == OnboardingTrack::cloud
                                         ? "sign in to use your Cloud preference."
                                         : "sign in to use Cloud processing.";
    // Tested first and returned alone: model or helper gaps that are also set go unmentioned,
    // because a download or reinstall would not make the computer supported.
    if (!localGaps.supportedComputer) {
        content.summary = "Local models are unavailable on this computer. To dictate, ";
        content.summary += orCloud;
        return content;
    }
    if (localGaps.whisperModel || localGaps.rewriteModel) {
        // Both flags give "a Whisper model and a rewrite model"; the rewrite flag alone gives "a
        // rewrite model", because needed is still empty then.
        std::string needed = localGaps.whisperModel ? "a Whisper model" : "";
        if (localGaps.rewriteModel) {
            needed += needed.empty() ? "a rewrite model" : " and a rewrite model";
        }
        content.summary = "Local dictation cannot start yet: it needs " + needed +
                          ". Download the Starter models from huggingface.co on the Processing "
                          "step or in Settings \u2192 Local Models, or ";
    } else {
        // Reached only when the helper is the sole gap: any() held, the computer is supported and
        // no model is missing. If a model is missing too, the branch above speaks of the model
        // alone.
        content.summary = "Local dictation cannot start yet: the Whisper helper program that "
                          "comes with Murla was not found. Reinstall Murla, or ";
    }
    content.summary += orCloud;
    return content;
}

} // namespace murla
