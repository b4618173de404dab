#pragma once

// What the guided setup shows and does, decided without any widget: the step read from its
// stored text, the header texts, the progress row, the footer, the track the view starts with,
// the effects of Continue, Done and Skip, and the try and success pages' texts and badges.

#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/inference/LocalSpeechRecognitionEngine.hpp"
#include "app/look/MurlaColor.hpp"
#include "app/onboarding/MacOnboardingStep.hpp"
#include "app/review/RewritePreviewBadge.hpp"
#include "core/models/LocalOfflineReadiness.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The stored step; a text that names no step reads as welcome (and is left as stored).
MacOnboardingStep onboardingStep(std::string_view storedRawValue);

std::string_view onboardingStepTitle(MacOnboardingStep step);
std::string_view onboardingStepSubtitle(MacOnboardingStep step);

// One element of the progress row.
struct OnboardingProgressItem {
    MacOnboardingStep step = MacOnboardingStep::welcome;
    std::string title;
    // Accent for the steps reached (the current one included), rule after it.
    MurlaColor dot = MurlaColor::rule;
    // Ink for the current step, soft ink for the others.
    MurlaColor titleColor = MurlaColor::inkSoft;
    // The thin line towards the next step; none after the last.
    bool hasConnector = false;

    bool operator==(const OnboardingProgressItem&) const = default;
};

MurlaColor onboardingStepProgressColor(MacOnboardingStep current, MacOnboardingStep step);
std::vector<OnboardingProgressItem> onboardingProgress(MacOnboardingStep current);
// The accessible label of the whole progress row.
std::string onboardingProgressAccessibilityLabel(MacOnboardingStep current);

enum class OnboardingPrimaryAction { advance, complete };

struct OnboardingFooter {
    bool showsSkip = true;
    bool showsBack = false;
    // "Continue", "Finish setup" or "Done".
    std::string primaryTitle;
    OnboardingPrimaryAction primaryAction = OnboardingPrimaryAction::advance;

    bool operator==(const OnboardingFooter&) const = default;
};

OnboardingFooter onboardingFooter(MacOnboardingStep current);

// The status row of the setup pages: a symbol, a title with a short status word, a detail that
// wraps, and an optional small button.
enum class ChecklistTint { green, orange, red, secondary, accent };

struct ChecklistRowInputs {
    std::string icon;
    std::string title;
    std::string detail;
    std::string status;
    ChecklistTint tint = ChecklistTint::secondary;
    // No button without a title (and an action, which the widget holds).
    std::optional<std::string> actionTitle;
    std::string actionIcon;
    bool actionDisabled = false;

    bool operator==(const ChecklistRowInputs&) const = default;
};

// A "Sign in" button also waits while a sign-in runs.
bool checklistRowActionEnabled(const ChecklistRowInputs& row, bool signingIn);

// A Parakeet recogniser that is loaded or cached makes a Whisper model unnecessary.
bool hasPreparedParakeetRecognition(LocalSpeechRecognitionEngine engine,
                                    const ParakeetRuntimeState& state);
// Whether choosing the local track still needs the starter models downloaded.
bool needsLocalStarterPack(bool starterEntriesMissing, bool hasPreparedParakeet,
                           bool rewriteModelChosen);

// The track a freshly shown view selects: the one it holds, cloud on hardware that cannot run
// local models, then the stored choice ("local" only where local models run).
OnboardingTrack seededOnboardingTrack(OnboardingTrack current, bool supportsLocalTextModels,
                                      const std::optional<std::string>& storedTrack);

// What "Done" (applyTrack) and "Skip for now" do, in this order: apply the track, start the
// starter pack download with its warm-up, mark the setup complete, record the activity.
struct OnboardingCompletionPlan {
    std::optional<OnboardingTrack> appliedTrack;
    bool downloadsStarterPack = false;
    std::string activityKind;
    std::string activitySummary;

    bool operator==(const OnboardingCompletionPlan&) const = default;
};

OnboardingCompletionPlan onboardingCompletionPlan(bool applyTrack, OnboardingTrack preferredTrack,
                                                  bool supportsLocalTextModels,
                                                  bool needsStarterPack);

// ---- Try and success pages ----------------------------------------------------------------------

inline constexpr std::string_view kOnboardingSampleOriginal = "I testing how it work.";
inline constexpr std::string_view kOnboardingSampleRevised = "I'm testing how it works.";
inline constexpr std::string_view kOnboardingSampleTitle = "Corrected grammar";
inline constexpr std::string_view kOnboardingTryIntro =
    "Use the same review surface that appears during a real edit. Apply and Reject below affect "
    "only this sample.";
inline constexpr std::string_view kOnboardingMicrophoneRefused =
    "Microphone access was not granted. You can continue without dictation.";
inline constexpr std::string_view kOnboardingSuccessTitle = "Murla is ready";
inline constexpr std::string_view kOnboardingNotReadyTitle = "Almost ready";
inline constexpr std::string_view kOnboardingCompatibilityNote =
    "Compatibility is capability-based: when an editor cannot be changed safely, Murla offers "
    "Copy instead of pretending Apply succeeded.";

// "processing" (where the sample would run) and "sample-safety".
std::vector<RewritePreviewBadge> onboardingSampleBadges(OnboardingTrack preferredTrack);

struct OnboardingSampleHint {
    std::string text;
    std::string systemImage;
    // The system green once reviewed, soft ink before.
    bool reviewed = false;

    bool operator==(const OnboardingSampleHint&) const = default;
};

OnboardingSampleHint onboardingSampleHint(bool sampleWasReviewed);

// The summary of a route that can run now.
std::string_view successProcessingSummary(ProcessingMode activeMode,
                                          OnboardingTrack preferredTrack);

// What a local dictation started now would still lack.
struct LocalDictationGaps {
    bool supportedComputer = true;
    bool whisperModel = false;
    bool rewriteModel = false;
    // The Whisper helper program, part of the installation.
    bool whisperRuntime = false;

    bool any() const {
        return !supportedComputer || whisperModel || rewriteModel || whisperRuntime;
    }
    bool operator==(const LocalDictationGaps&) const = default;
};

// A prepared Parakeet stands in for the Whisper model and helper; the rewrite model counts only
// for a clean-up mode other than Pure.
LocalDictationGaps localDictationGaps(const LocalOfflineReadiness& readiness,
                                      bool requiresRewriteModel, bool hasPreparedParakeet);

// The success page as a whole. The local route counts as ready only when a dictation could start
// now; otherwise the page says what is missing and where to get it, never that local processing
// is active.
struct OnboardingSuccessContent {
    // Green "checkmark.seal.fill" when ready, else an orange "exclamationmark.triangle.fill".
    bool ready = true;
    std::string systemImage;
    std::string title;
    std::string summary;

    bool operator==(const OnboardingSuccessContent&) const = default;
};

OnboardingSuccessContent onboardingSuccessContent(ProcessingMode activeMode,
                                                  OnboardingTrack preferredTrack,
                                                  const LocalDictationGaps& localGaps);

} // namespace murla
