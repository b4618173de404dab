#include "app/state/flows/DictationFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/DictationRefusal.hpp"
#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "base/Locale.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/Task.hpp"

namespace murla {

void DictationFlow::refuseDictationStart(ProcessingMode route, const std::exception_ptr& error) {
    logRefusedPress(route, dictationRefusalReason(error));
    failDictationBeforeProcessing(error);
}

void DictationFlow::logRefusedPress(ProcessingMode route, std::string_view reason) const {
    if (state_.services.logLifecycle) {
        state_.services.logLifecycle(dictationRefusalLine(route, reason));
    }
}

bool DictationFlow::hasActiveDictationSession() const {
    return !state_.dictationState.value().isIdle() || dictationRecordingConfiguration.has_value() ||
           (state_.internals_->audioRecorder &&
            state_.internals_->audioRecorder->isRecording.value());
}

void DictationFlow::requireCloudAccountDictationSettingsReady() const {
    const auto& session = state_.cloudAuthSession.value();
    if (!session) {
        return;
    }
    if (state_.accountSettingsSync_->isReadyForCloud(*session)) {
        return;
    }
    throw MurlaAppError::userFacing("Cloud dictation settings are not available yet. Refresh "
                                    "Account settings and try again. No audio was uploaded.",
                                    "account_settings_not_ready");
}

void DictationFlow::checkDictationOwnerGuard(
    const DictationRecordingConfiguration& configuration) const {
    if (!DictationOwnerGuard::of(configuration)
             .holds(isCancelled(), state_.accountMark().authGeneration,
                    state_.cloudVoiceQueue_->currentCloudVoiceOwnerScope())) {
        throw CancellationError();
    }
}

Task<DictationRecordingConfiguration> DictationFlow::captureDictationRecordingConfiguration() {
    const std::shared_ptr<MurlaAppState> self = state_.shared_from_this();
    // Everything but the field is read at the press, before the wait for the field below.
    DictationSessionSettingsSnapshot settings;
    settings.route = state_.activeMode.value();
    settings.postProcessingMode = state_.dictationPostProcessingMode.value();
    if (settings.route == ProcessingMode::local) {
        LocalDictationModelContexts contexts =
            state_.localModels_->selectedLocalDictationModelContexts(settings.postProcessingMode,
                                                                     settings.route);
        settings.transcriptionModel = std::move(contexts.transcription);
        settings.rewriteModel = std::move(contexts.rewrite);
    } else {
        requireCloudAccountDictationSettingsReady();
        settings.ownerScope = state_.cloudVoiceQueue_->currentCloudVoiceOwnerScope();
        if (!settings.ownerScope) {
            throw MurlaAppError::missingCloudAccount();
        }
    }
    if (state_.dictationLanguage.value() != DictationLanguage::automatic) {
        settings.transcriptionLanguageCode =
            std::string(rawValue(state_.dictationLanguage.value()));
    }
    settings.styleProfileID = state_.activeStyleProfileID.value();
    settings.styleProfileRevision = state_.activeStyleProfileRevision.value();
    settings.personalDictionary = state_.currentPersonalDictionaryDocument();
    settings.historyEnabled = state_.voiceHistoryEnabled.value();
    settings.audioRetentionEnabled = state_.voiceAudioRetentionEnabled.value();
    settings.retentionDays = state_.voiceHistoryRetentionDays.value();
    settings.apiBaseURL = state_.apiBaseURLString.value();

    DictationRecordingConfiguration configuration;
    configuration.id = Uuid::random();
    configuration.cloudAuthGeneration = state_.accountMark().authGeneration;
    if (!state_.cloudAuthSession.value()) {
        std::string developmentUserID = unicode::trim(state_.devUnsafeUserID.value());
        if (!developmentUserID.empty()) {
            configuration.developmentUserID = std::move(developmentUserID);
        }
    }

    // The field the text goes to, read from the application the user was in. The news of an
    // activation comes a moment after the window manager made it, so a key pressed right after
    // a window came to the front asks the window manager itself; the field of the application it
    // names is read in the same trip to the pool.
    const DeliveryPorts ports{state_.accessibility(), state_.workspace()};
    std::optional<DictationInsertionTarget> field;
    auto readField = [ports, &field](const std::optional<RunningApplication>& app) {
        field = DictationInsertionTarget::capture(ports, app);
    };
    const FrontmostApplication::AtPress press = co_await state_.frontmost_->readAtPress(readField);
    if (!press.frontRead) {
        const std::optional<RunningApplication> targetApp = press.application;
        co_await runBlocking(state_.blockingExecutor(),
                             [&readField, &targetApp] { readField(targetApp); });
    }
    configuration.insertionTarget = std::move(field);

    std::optional<std::string_view> targetBundleID;
    if (configuration.insertionTarget && configuration.insertionTarget->identity.bundleIdentifier) {
        targetBundleID = *configuration.insertionTarget->identity.bundleIdentifier;
    }
    const std::optional<std::string> locale = preferredLanguageIdentifier();
    settings.styleProfile = state_.activeRewriteStyleProfileDocument(
        targetBundleID, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    configuration.settings = std::move(settings);
    co_return configuration;
}

Task<void> DictationFlow::preflightDictationRecordingConfiguration(
    DictationRecordingConfiguration configuration) {
    const std::shared_ptr<MurlaAppState> self = state_.shared_from_this();
    const DictationSessionSettingsSnapshot& settings = configuration.settings;
    if (settings.route == ProcessingMode::local) {
        // Without a Whisper model the take is transcribed by Parakeet: load it before recording.
        if (!settings.transcriptionModel) {
            co_await state_.ensureParakeetReadyForDictation();
        }
        co_return;
    }

    requireCloudAccountDictationSettingsReady();
    const std::optional<UriReference> url = parseUriReference(settings.apiBaseURL);
    if (!url || !url->scheme || !url->authority || !isHttpsOrLoopbackHttp(*url)) {
        throw MurlaAppError::invalidAPIURL();
    }
    checkDictationOwnerGuard(configuration);

    if (!state_.cloudSession_->bearerToken()) {
        throw MurlaAppError::missingCloudAccount();
    }
    checkDictationOwnerGuard(configuration);

    const MurlaAPIClient client = state_.services.makeAPIClient(settings.apiBaseURL);
    CloudSessionRequest request;
    if (configuration.developmentUserID) {
        request.devUnsafeUserID = Text(*configuration.developmentUserID);
    }
    auto askForSession = [&client, &request](std::string bearerToken) {
        return client.cloudSession(request, std::move(bearerToken));
    };
    const CloudSessionResponse session =
        co_await state_.cloudSession_->performAuthenticatedCloudRequest(askForSession);
    // An answer for an account that is no longer the one of this dictation is dropped.
    checkDictationOwnerGuard(configuration);

    state_.cloudSession.set(session);
    state_.cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(settings.ownerScope);
    if (!session.cloudVoice) {
        throw MurlaAppError::userFacing("Cloud Voice is not included in this account.",
                                        "cloud_voice_not_included");
    }
    if (settings.postProcessingMode != DictationPostProcessingMode::pure &&
        !session.cloudVoicePolish) {
        throw MurlaAppError::userFacing(std::string(displayName(settings.postProcessingMode)) +
                                            " dictation requires Cloud Voice post-processing "
                                            "access. Choose Pure or update your "
                                            "plan.",
                                        "post_processing_not_included");
    }
    if (session.quotas.cloudVoiceSecondsRemaining < 1) {
        throw MurlaAppError::userFacing("Cloud Voice quota reached.", "quota_reached");
    }
}

} // namespace murla
