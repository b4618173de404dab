// Progress through the guided setup, the processing track it applies, and the preview of a
// pending manual settings import.

#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"

#include "app/onboarding/OnboardingFlow.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

namespace {
// A session this close to its expiry cannot carry the first cloud request of the setup.
constexpr std::chrono::seconds kCloudSessionExpiryMargin{30};

// The starter models, then one warm-up of the rewrite model they brought. Outlives the window
// that started it; the state object is held weakly, the manager lives for the process.
Task<void> downloadOnboardingStarterPack(std::weak_ptr<MurlaAppState> weakState,
                                         LocalModelDownloadManager* localModels) {
    co_await localModels->downloadStarterPack();
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    Task<void> warmup = state->requestLocalModelWarmup(LocalModelWarmupTrigger::download);
    state.reset();
    co_await std::move(warmup);
}
// Grant: the prompting check, its answer published, then the settings, on every press.
Task<void> promptForAccessibilityTrust(std::weak_ptr<MurlaAppState> weakState,
                                       Accessibility* accessibility, Executor* blocking) {
    auto ask = [accessibility] { return accessibility->isTrusted(true); };
    const bool trusted = co_await runBlocking(*blocking, ask);
    if (auto state = weakState.lock()) {
        state->hasAccessibilityPermission.set(trusted);
        state->openAccessibilitySettings();
    }
}
} // namespace

void MurlaAppState::setOnboardingStep(MacOnboardingStep step) {
    const std::string raw(rawValue(step));
    onboardingStepRawValue.set(raw);
    savePreference(standardDefaults(), kOnboardingStepKey, raw);
}

bool MurlaAppState::canActivateCloudOnboardingTrack() const {
    if (const auto& session = cloudAuthSession.value()) {
        if (!session->expiresAt) {
            return true;
        }
        return *session->expiresAt - kCloudSessionExpiryMargin > services.currentDate();
    }
    return !unicode::trim(devUnsafeUserID.value()).empty();
}

void MurlaAppState::applyOnboardingTrack(OnboardingTrack track) {
    const bool localSupported =
        internals_->localModelResourcePreflight.hardware.supportsLocalTextModels;
    OnboardingTrack stored = OnboardingTrack::cloud;
    if (track == OnboardingTrack::local) {
        if (localSupported) {
            activeMode.set(ProcessingMode::local);
            stored = OnboardingTrack::local;
        } else {
            activeMode.set(ProcessingMode::cloud);
            showStatus("Local models are unavailable on this computer. Cloud processing selected.");
        }
    } else if (canActivateCloudOnboardingTrack()) {
        activeMode.set(ProcessingMode::cloud);
    } else if (localSupported) {
        activeMode.set(ProcessingMode::local);
    }
    const std::string text(rawValue(stored));
    savePreference(standardDefaults(), kOnboardingTrackKey, text);
    preferredOnboardingTrack.set(text);
    recordLocalProcessing("onboarding.processing_track", "Selected " + text + " track", 0);
    if (activeMode.value() == ProcessingMode::local) {
        localModels_->requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger::onboarding);
    }
}

void MurlaAppState::markOnboardingCompleted() {
    const Timestamp now = services.currentDate();
    savePreference(standardDefaults(), kOnboardingCompletedAtKey, now);
    onboardingCompletedAt.set(now);
    const std::string success(rawValue(MacOnboardingStep::success));
    onboardingStepRawValue.set(success);
    savePreference(standardDefaults(), kOnboardingStepKey, success);
}

// Continue and Finish setup: on the processing step the chosen track is applied first; then
// the stored step (read again) moves to the next one.
void MurlaAppState::advanceOnboarding(OnboardingTrack preferredTrack) {
    if (onboardingStep(onboardingStepRawValue.value()) == MacOnboardingStep::processing) {
        applyOnboardingTrack(preferredTrack);
    }
    if (const auto following = next(onboardingStep(onboardingStepRawValue.value()))) {
        setOnboardingStep(*following);
    }
}

bool MurlaAppState::hasPreparedParakeetRecognition() const {
    return murla::hasPreparedParakeetRecognition(localSpeechRecognitionEngine.value(),
                                                 parakeetRuntimeState.value());
}

bool MurlaAppState::needsLocalStarterPack(const LocalModelDownloadManager& localModels) const {
    const bool missing = !localModels.missingStarterEntries().empty();
    if (!missing) {
        return false;
    }
    const bool prepared = hasPreparedParakeetRecognition();
    return murla::needsLocalStarterPack(
        missing, prepared,
        prepared && localModels.rewriteSelectionDecision(std::nullopt).record.has_value());
}

// Done (applyTrack) and Skip for now: applies the track and, for a chosen local track that
// still needs them, starts the starter models' download followed by one warm-up, both
// running on after the caller's window has gone; then marks the setup complete and records
// it. The caller dismisses its window afterwards. `localModels` lives for the process.
void MurlaAppState::completeOnboarding(bool applyTrack, OnboardingTrack preferredTrack,
                                       LocalModelDownloadManager& localModels) {
    const bool supportsLocal =
        internals_->localModelResourcePreflight.hardware.supportsLocalTextModels;
    const OnboardingCompletionPlan plan =
        onboardingCompletionPlan(applyTrack, preferredTrack, supportsLocal,
                                 applyTrack && needsLocalStarterPack(localModels));
    if (plan.appliedTrack) {
        applyOnboardingTrack(*plan.appliedTrack);
    }
    if (plan.downloadsStarterPack) {
        downloadLocalStarterPack(localModels);
    }
    markOnboardingCompleted();
    recordLocalProcessing(plan.activityKind, plan.activitySummary, 0);
}

// Replaces the desktop clipboard's content with `text` as plain text, off the main thread
// (services.writeClipboardString); false when nothing could be written.
Task<bool> MurlaAppState::copyPlainTextToGeneralPasteboard(std::string text) {
    auto write = services.writeClipboardString;
    if (!write) {
        co_return false;
    }
    auto put = [&write, &text] { return write(text); };
    co_return co_await runBlocking(blockingExecutor(), put);
}

// The local model row's "Download Starter": the missing starter models, then one warm-up
// (trigger download); runs on after the window has gone.
void MurlaAppState::downloadLocalStarterPack(LocalModelDownloadManager& localModels) {
    spawn(mainThread(), downloadOnboardingStarterPack(weak_from_this(), &localModels));
}

// "Grant": asks the accessibility service with its prompt (off the main thread), publishes
// the answer, then opens the desktop's accessibility settings.
void MurlaAppState::grantAccessibilityPermission() {
    spawn(mainThread(),
          promptForAccessibilityTrust(weak_from_this(), &accessibility(), &blockingExecutor()));
}

Task<bool> MurlaAppState::requestMicrophonePermission() {
    if (internals_->microphonePermission == nullptr) {
        co_return false;
    }
    co_return co_await internals_->microphonePermission->request();
}

void MurlaAppState::refreshManualImportPreviewAvailability() {
    if (!internals_->pendingManualImportEnvelope) {
        return;
    }
    manualImportPreview.set(ManualExportImportPreview(
        internals_->pendingManualImportEnvelope->payload, voiceHistoryEnabled.value()));
}

} // namespace murla
