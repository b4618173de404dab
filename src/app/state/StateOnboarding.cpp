// Progress through the guided setup, the processing track it applies, and the preview of a
// pending manual settings import.

#include "app/state/MurlaAppState.hpp"

#include "base/Unicode.hpp"

namespace murla {

namespace {
// A session this close to its expiry cannot carry the first cloud request of the setup.
constexpr std::chrono::seconds kCloudSessionExpiryMargin{30};
} // namespace

void MurlaAppState::setOnboardingStep(MacOnboardingStep step) {
    const std::string raw(rawValue(step));
    onboardingStepRawValue.set(raw);
    savePreference(standardDefaults_, kOnboardingStepKey, raw);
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
    const bool localSupported = localModelResourcePreflight.hardware.supportsLocalTextModels;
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
    savePreference(standardDefaults_, kOnboardingTrackKey, text);
    preferredOnboardingTrack.set(text);
    recordLocalProcessing("onboarding.processing_track", "Selected " + text + " track", 0);
    if (activeMode.value() == ProcessingMode::local) {
        requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger::onboarding);
    }
}

void MurlaAppState::markOnboardingCompleted() {
    const Timestamp now = services.currentDate();
    savePreference(standardDefaults_, kOnboardingCompletedAtKey, now);
    onboardingCompletedAt.set(now);
    const std::string success(rawValue(MacOnboardingStep::success));
    onboardingStepRawValue.set(success);
    savePreference(standardDefaults_, kOnboardingStepKey, success);
}

void MurlaAppState::refreshManualImportPreviewAvailability() {
    if (!pendingManualImportEnvelope) {
        return;
    }
    manualImportPreview.set(
        ManualExportImportPreview(pendingManualImportEnvelope->payload, voiceHistoryEnabled.value()));
}

} // namespace murla
