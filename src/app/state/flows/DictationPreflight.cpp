/*
 * Freezes what a dictation will work with and decides whether its route can run before the
 * microphone opens. The capture reads settings, account and model choices first, then waits for
 * the insertion field, and picks the style profile last because it depends on the target
 * application. The preflight then works on that frozen copy: a local route may load its model,
 * while a cloud route checks the address and sign-in, asks for the session and tests its
 * entitlements and quota. Failures are thrown, and the refusal helper turns them into a log line,
 * a status line and an idle loop.
 */
#include "app/state/flows/DictationFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/DictationRefusal.hpp"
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
    ports_.context.logLifecycle(dictationRefusalLine(route, reason));
}

// Asks three sources because they can disagree: a failed stop, for example, can leave the recorder
// running under an idle state.
bool DictationFlow::hasActiveDictationSession() const {
    return !ports_.dictationState.value().isIdle() || dictationRecordingConfiguration.has_value() ||
           (ports_.recorder && ports_.recorder->isRecording.value());
}

// Passes without a session, since there are no account settings to wait for; the callers look for
// the owner scope or the bearer token themselves afterwards.
void DictationFlow::requireCloudAccountDictationSettingsReady() const {
    const auto& session = ports_.authSession.value();
    if (!session) {
        return;
    }
    if (ports_.accountSettingsReadyForCloud(*session)) {
        return;
    }
    throw MurlaAppError::userFacing("Cloud dictation settings are not available yet. Refresh "
                                    "Account settings and try again. No audio was uploaded.",
                                    "account_settings_not_ready");
}

// Reports a lost owner as a cancellation, so a dictation whose sign-in changed ends like one that
// was cancelled.
void DictationFlow::checkDictationOwnerGuard(
    const DictationRecordingConfiguration& configuration) const {
    if (!DictationOwnerGuard::of(configuration)
             .holds(isCancelled(), ports_.authGeneration(),
                    ports_.cloudVoice.currentCloudVoiceOwnerScope())) {
        throw CancellationError();
    }
}

Task<DictationRecordingConfiguration> DictationFlow::captureDictationRecordingConfiguration() {
    const Hold held = hold();
    // Everything but the field is read at the press, before the wait for the field below.
    DictationSessionSettingsSnapshot settings;
    settings.route = ports_.activeMode.value();
    settings.postProcessingMode = ports_.postProcessingMode.value();
    if (settings.route == ProcessingMode::local) {
        LocalDictationModelContexts contexts =
            ports_.localModelContexts(settings.postProcessingMode, settings.route);
        settings.transcriptionModel = std::move(contexts.transcription);
        settings.rewriteModel = std::move(contexts.rewrite);
    } else {
        // Both cloud checks run before the wait for the field, so a press that cannot succeed
        // fails without reading another application.
        requireCloudAccountDictationSettingsReady();
        settings.ownerScope = ports_.cloudVoice.currentCloudVoiceOwnerScope();
        if (!settings.ownerScope) {
            throw MurlaAppError::missingCloudAccount();
        }
    }
    // The automatic choice leaves the language code unset instead of sending a value for it.
    if (ports_.language.value() != DictationLanguage::automatic) {
        settings.transcriptionLanguageCode = std::string(rawValue(ports_.language.value()));
    }
    settings.styleProfileID = ports_.activeStyleProfileID.value();
    settings.styleProfileRevision = ports_.activeStyleProfileRevision.value();
    settings.personalDictionary = ports_.personalDictionary();
    settings.historyEnabled = ports_.historyEnabled.value();
    settings.audioRetentionEnabled = ports_.audioRetentionEnabled.value();
    settings.retentionDays = ports_.historyRetentionDays.value();
    settings.apiBaseURL = ports_.apiBaseURL.value();

    DictationRecordingConfiguration configuration;
    configuration.id = Uuid::random();
    // Taken before the first wait, so later owner checks have the sign-in of the press to compare
    // with.
    configuration.cloudAuthGeneration = ports_.authGeneration();
    // Used only without a session. Surrounding blanks are trimmed, so "  dev1 " becomes "dev1" and
    // a value of blanks alone counts as none.
    if (!ports_.authSession.value()) {
        std::string developmentUserID = unicode::trim(ports_.devUnsafeUserID.value());
        if (!developmentUserID.empty()) {
            configuration.developmentUserID = std::move(developmentUserID);
        }
    }

    // The field the text goes to, read from the application the user was in. The news of an
    // activation comes a moment after the window manager made it, so a key pressed right after
    // a window came to the front asks the window manager itself; the field of the application it
    // names is read in the same trip to the pool.
    const DeliveryPorts ports{ports_.accessibility, ports_.workspace};
    std::optional<DictationInsertionTarget> field;
    // Writes its result into the local `field` by reference. Both calls that may run it are
    // awaited, so the coroutine frame outlives them.
    auto readField = [ports, &field](const std::optional<RunningApplication>& app) {
        field = DictationInsertionTarget::capture(ports, app);
    };
    const FrontmostApplication::AtPress press = co_await ports_.applicationAtPress(readField);
    // The field was not read along with the window manager's answer, so it is read now for the
    // application the press reported, on the blocking executor.
    if (!press.frontRead) {
        const std::optional<RunningApplication> targetApp = press.application;
        co_await runBlocking(ports_.context.blocking,
                             [&readField, &targetApp] { readField(targetApp); });
    }
    configuration.insertionTarget = std::move(field);

    std::optional<std::string_view> targetBundleID;
    if (configuration.insertionTarget && configuration.insertionTarget->identity.bundleIdentifier) {
        // A view into the configuration's own string: the insertion target must stay unchanged
        // until styleProfile has returned.
        targetBundleID = *configuration.insertionTarget->identity.bundleIdentifier;
    }
    const std::optional<std::string> locale = preferredLanguageIdentifier();
    settings.styleProfile = ports_.styleProfile(
        targetBundleID, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    configuration.settings = std::move(settings);
    co_return configuration;
}

// Returns normally when the recording may start and throws otherwise. Takes the configuration by
// value, so a reset of the member during a wait does not affect it.
Task<void> DictationFlow::preflightDictationRecordingConfiguration(
    DictationRecordingConfiguration configuration) {
    const Hold held = hold();
    const DictationSessionSettingsSnapshot& settings = configuration.settings;
    if (settings.route == ProcessingMode::local) {
        // Without a Whisper model the take is transcribed by Parakeet: load it before recording.
        if (!settings.transcriptionModel) {
            co_await ports_.prepareParakeet();
        }
        co_return;
    }

    // Repeated from the capture because the wait for the field lay in between and the account may
    // have changed.
    requireCloudAccountDictationSettingsReady();
    const std::optional<UriReference> url = parseUriReference(settings.apiBaseURL);
    // A relative address such as "/v1" parses but has neither scheme nor authority, so it is
    // refused here before any request is built.
    if (!url || !url->scheme || !url->authority || !isHttpsOrLoopbackHttp(*url)) {
        throw MurlaAppError::invalidAPIURL();
    }
    checkDictationOwnerGuard(configuration);

    if (!ports_.bearerToken()) {
        throw MurlaAppError::missingCloudAccount();
    }
    checkDictationOwnerGuard(configuration);

    const MurlaAPIClient client = ports_.context.makeAPIClient(settings.apiBaseURL);
    CloudSessionRequest request;
    if (configuration.developmentUserID) {
        request.devUnsafeUserID = Text(*configuration.developmentUserID);
    }
    // Receives the token as an argument, so authenticatedRequest decides which one is used. The
    // client and request are captured by reference and live in this frame until the await below
    // ends.
    SessionAttempt askForSession = [&client, &request](std::string bearerToken) {
        return client.cloudSession(request, std::move(bearerToken));
    };
    const CloudSessionResponse session =
        co_await ports_.authenticatedRequest(std::move(askForSession));
    // An answer for an account that is no longer the one of this dictation is dropped.
    checkDictationOwnerGuard(configuration);

    // Published before the entitlement checks, so even a refused start leaves the fresh session
    // document in place.
    ports_.sessionDocument.set(session);
    ports_.cloudVoice.reconcilePendingCloudVoiceOwnerScope(settings.ownerScope);
    if (!session.cloudVoice) {
        throw MurlaAppError::userFacing("Cloud Voice is not included in this account.",
                                        "cloud_voice_not_included");
    }
    // Pure mode needs Cloud Voice alone; every other mode also needs the polish entitlement.
    if (settings.postProcessingMode != DictationPostProcessingMode::pure &&
        !session.cloudVoicePolish) {
        throw MurlaAppError::userFacing(std::string(displayName(settings.postProcessingMode)) +
                                            " dictation requires Cloud Voice post-processing "
                                            "access. Choose Pure or update your "
                                            "plan.",
                                        "post_processing_not_included");
    }
    // One remaining second is enough to start; zero is refused.
    if (session.quotas.cloudVoiceSecondsRemaining < 1) {
        throw MurlaAppError::userFacing("Cloud Voice quota reached.", "quota_reached");
    }
}

} // namespace murla
