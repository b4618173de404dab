// The two routes of a writing action's rewrite: the selected GGUF model on this computer, or the
// product's rewrite endpoint with the account's session. Both send the protected text (addresses
// and links replaced by placeholders), pass the answer through the action's output guards and
// leave a usage record; the cloud route also records every failure, telling a failure before
// anything was sent from one after the text left the computer.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/rewrite/RewriteOutputGuards.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateHelpers.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/api/MurlaAPIError.hpp"

#include <chrono>

namespace murla {

namespace {

using state_flow::characterCount;
using state_flow::millisecondsBetween;

// The diagnostic functions below recognise this failure by comparing the whole message, so code
// that raises it must use this constant and not a reworded copy.
constexpr std::string_view kSignInRequiredMessage = "Sign in to Murla before cloud processing.";
using state_flow::kSessionExpiredMessage;
constexpr std::string_view kCloudRefreshRetryMessage =
    "Cloud refresh failed. Murla will retry automatically.";

// Returns null for every other exception type. `error` must not be empty, because rethrowing an
// empty exception pointer is undefined, and the caller must keep it alive while using the returned
// pointer.
const MurlaAPIError* apiErrorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        // The exception object lives as long as `error` does.
        return &apiError;
    } catch (...) {
        return nullptr;
    }
}

// The newest activity entry, saying whether the content left this computer.
void insertActivity(Published<std::vector<TelemetryEvent>>& events, std::string kind,
                    std::string summary, bool contentLeftDevice, Timestamp date) {
    // Works on a copy and sets it once, so observers see the finished list and never a half-done
    // insertion. Nothing is trimmed here, so the list grows by one entry per call.
    std::vector<TelemetryEvent> list = events.value();
    list.insert(list.begin(), TelemetryEvent{.id = Uuid::random(),
                                             .date = date,
                                             .kind = std::move(kind),
                                             .summary = std::move(summary),
                                             .contentLeftDevice = contentLeftDevice});
    events.set(std::move(list));
}

// The text the user reads for an error.
std::string descriptionOf(const std::exception_ptr& error) {
    // An exception not derived from std::exception gives an empty string. That matches neither
    // known message, so the diagnostics fall back to their general wording.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return std::string();
    }
}

constexpr std::string_view kLocalRewriteInstallPrompt =
    "Local rewrite needs a downloaded GGUF model. Open Settings > Local Models, use Refresh Models "
    "to refresh the model list, then download a rewrite model.";

// A coroutine of its own so that every input lives in its frame by value.
Task<LocalTextModelRewriteResult> runLocalRewrite(std::shared_ptr<LocalTextModelRewriting> rewriter,
                                                  std::string text, WritingActionRequest request,
                                                  LocalModelRecord model,
                                                  std::filesystem::path file) {
    co_return co_await rewriter->rewrite(std::move(text), std::move(request), std::move(model),
                                         std::move(file), std::nullopt, std::nullopt);
}

} // namespace

std::string RewriteReviewFlow::guardedProviderRewriteCandidate(const WritingActionRequest& request,
                                                               const std::string& original,
                                                               const std::string& modelText,
                                                               const std::string& provider) {
    // The reporting callback captures `this`, which holds because the guards object is local and
    // used only within this call.
    const RewriteOutputGuards guards(ports_.settings.ignoreSmallFixes.value(),
                                     [this](const std::string& kind, const std::string& summary) {
                                         ports_.context.recordLocalProcessing(kind, summary);
                                     });
    return guards.guarded(request, original, modelText, provider);
}

Task<std::string> RewriteReviewFlow::rewrite(std::string protectedText,
                                             WritingActionRequest request,
                                             ModelExecutionPolicy modelPolicy) {
    bool local = false;
    switch (modelPolicy) {
    case ModelExecutionPolicy::local:
        local = true;
        break;
    case ModelExecutionPolicy::cloud:
        local = false;
        break;
    // Automatic follows the active mode as it stands when the rewrite starts. With active mode
    // local this runs the local model; a mode change during the run does not move it to the other
    // route.
    case ModelExecutionPolicy::automatic:
        local = ports_.settings.activeMode.value() == ProcessingMode::local;
        break;
    }
    if (local) {
        co_return co_await rewriteWithLocalModel(std::move(protectedText), std::move(request));
    }
    co_return co_await rewriteWithCloud(std::move(protectedText), std::move(request));
}

Task<std::string> RewriteReviewFlow::rewriteWithLocalModel(std::string protectedText,
                                                           WritingActionRequest request) {
    // Taken before the first suspension. After the await, `ports_` and `review_` may be touched
    // only once the guard has confirmed that the flow still exists.
    const FlowGuard<RewriteReviewFlow> guard(*this);
    const Timestamp startedAt = ports_.context.currentDate();
    const LocalRuntimeHardware& hardware = ports_.preflight.hardware;
    // Hardware, model selection and memory are checked in this order before generation starts, so
    // a machine that cannot run local models gets that error and not a prompt to download one.
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    const LocalModelSelectionDecision decision =
        ports_.localModels.selectedLocalRewriteModelDecision();
    if (!decision.record) {
        throw MurlaAppError::userFacing(
            localModelUnavailableMessage(decision, std::string(kLocalRewriteInstallPrompt)));
    }
    const LocalModelRecord record = *decision.record;
    // No result is read here, so this check can stop the rewrite only by throwing.
    ports_.localModels.checkLocalModelMemory(record);
    std::filesystem::path file = ports_.modelStore.filePath(record);

    // Text and request are copied into the task and not moved, because the guards and the usage
    // record below still need them after the await.
    Task<LocalTextModelRewriteResult> generation =
        runLocalRewrite(ports_.rewriter, protectedText, request, record, std::move(file));
    const LocalTextModelRewriteResult result = co_await std::move(generation);
    // Throws before any member is used, so a result that arrives after the flow is gone is dropped
    // without being recorded.
    if (!guard.alive()) {
        throw CancellationError();
    }

    // The protected text serves as the original for the guards, since the model was given that
    // text and not the raw selection.
    std::string candidate =
        guardedProviderRewriteCandidate(request, protectedText, result.text, "local");
    ports_.review.modelDescription.set("Local");
    // These fields outlive the call: `recordRewriteHistory` reads them when the preview is
    // published. They are set after the guards, so if those throw, the fields keep their earlier
    // values.
    review_.rewriteHistoryProcessingMode = ProcessingMode::local;
    review_.rewriteHistoryProvider = "llama.cpp";
    review_.rewriteHistoryModel = result.modelID;

    const Timestamp now = ports_.context.currentDate();
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = now;
    event.kind = request.kind == WritingActionKind::native ? "selection.native.local"
                                                           : "selection.rewrite.local";
    event.mode = ProcessingMode::local;
    event.contentLeftDevice = false;
    event.provider = Text("llama.cpp");
    event.model = Text(result.modelID);
    event.inputCharacterCount = characterCount(protectedText);
    // Counts the text after the guards, whereas the cloud record counts the provider's answer as
    // received. Input counts on both routes are of the protected text, placeholders included.
    event.outputCharacterCount = characterCount(candidate);
    event.wordEstimate = usageWordEstimate(protectedText);
    // The time runs from entry to this function, so it covers the checks and the guards as well as
    // the generation.
    event.latencyBucket = UsageLedgerEvent::latencyBucketFor(millisecondsBetween(startedAt, now));
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    co_return candidate;
}

// ---- The cloud route
// -----------------------------------------------------------------------------

bool RewriteReviewFlow::cloudAuthSessionRequiresSignInAfterNilBearer() const {
    // Decides whether a missing bearer means signing in again or just waiting for a later refresh.
    // True is returned without a session, or with an expiring session that has no usable refresh
    // token.
    const std::optional<CloudAuthSession>& session = ports_.settings.authSession.value();
    if (!session) {
        return true;
    }
    // A session without an expiry, or with more than 30 seconds left, does not require sign-in. If
    // it expires in 45 seconds the answer is false; at 20 seconds, or exactly 30, the refresh
    // token below decides.
    if (!session->expiresAt ||
        *session->expiresAt - std::chrono::seconds(30) > ports_.context.currentDate()) {
        return false;
    }
    // A refresh token made only of whitespace counts as missing.
    return !session->refreshToken || unicode::trim(session->refreshToken->str()).empty();
}

// The account's own error message is preferred when it has visible text, since it tells the user
// more than the general retry notice.
std::string RewriteReviewFlow::cloudRefreshTransientRetryError() const {
    const std::string message = unicode::trim(ports_.settings.accountErrorMessage.value());
    return message.empty() ? std::string(kCloudRefreshRetryMessage) : message;
}

std::string RewriteReviewFlow::cloudRewriteFailureDiagnosticKind(WritingActionKind action,
                                                                 const std::exception_ptr& error) {
    const std::string base =
        action == WritingActionKind::native ? "cloud.native.failed" : "cloud.rewrite.failed";
    // Only status 401 gets an auth suffix from the API error. A native action refused with 401 and
    // no problem code gives "cloud.native.failed.auth.authentication_challenge"; with status 500
    // the message checks below run next.
    if (const MurlaAPIError* apiError = apiErrorOf(error);
        apiError && apiError->httpStatusCode() == 401) {
        const std::optional<std::string> code = apiError->problemCode();
        return base + ".auth." + (code ? *code : std::string("authentication_challenge"));
    }
    const std::string message = descriptionOf(error);
    if (message == kSessionExpiredMessage) {
        return base + ".auth.session_expired";
    }
    if (message == kSignInRequiredMessage) {
        return base + ".auth.sign_in_required";
    }
    return base;
}

std::string
RewriteReviewFlow::cloudRewriteFailureDiagnosticSummary(const std::exception_ptr& error) {
    // Any HTTP status is reported here, not just 401. Status 503 without a problem code reads
    // "Cloud processing failed with HTTP 503, code=unknown."
    if (const MurlaAPIError* apiError = apiErrorOf(error); apiError && apiError->httpStatusCode()) {
        const std::optional<std::string> code = apiError->problemCode();
        return "Cloud processing failed with HTTP " + std::to_string(*apiError->httpStatusCode()) +
               ", code=" + (code ? *code : std::string("unknown")) + ".";
    }
    const std::string message = descriptionOf(error);
    if (message == kSessionExpiredMessage) {
        return "Cloud processing stopped because the saved session expired.";
    }
    if (message == kSignInRequiredMessage) {
        return "Cloud processing stopped locally because no session was available.";
    }
    return "Cloud processing failed before completion.";
}

Task<std::string> RewriteReviewFlow::rewriteWithCloud(std::string protectedText,
                                                      WritingActionRequest request) {
    const FlowGuard<RewriteReviewFlow> guard(*this);
    const std::string baseURL = ports_.settings.apiBaseURL.value();
    const std::optional<UriReference> url = parseUriReference(baseURL);
    // Needs both a scheme and an authority, and must pass the https or loopback check. This throws
    // before the failure recorder exists, so a bad address leaves no usage or activity entry.
    if (!url || !url->scheme || !url->authority || !isHttpsOrLoopbackHttp(*url)) {
        throw MurlaAppError::invalidAPIURL();
    }
    // Saved only after the address has passed the check, so a malformed one is never written to
    // the preferences from here.
    savePreference(ports_.defaults, state_flow::kAPIBaseURLKey, baseURL);
    savePreference(ports_.defaults, state_flow::kDevUnsafeUserIDKey,
                   ports_.settings.devUnsafeUserID.value());
    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    const Timestamp startedAt = ports_.context.currentDate();
    // Read before the refresh, so the message chosen below reflects whether the user had a session
    // at the start, even if the refresh changes it.
    const bool hadSession = ports_.settings.authSession.value().has_value();
    const bool native = request.kind == WritingActionKind::native;

    // One usage record and one activity entry per failure; `contentLeftDevice` tells a failure
    // before anything was sent from one after.
    const auto recordFailure = [this, &protectedText, startedAt, native,
                                &request](bool contentLeftDevice, const std::exception_ptr& error) {
        // Uses `this`, so it may be called only after the guard has been checked since the last
        // suspension; both calls below keep to that.
        const Timestamp now = ports_.context.currentDate();
        UsageLedgerEvent event;
        event.id = Uuid::random();
        event.date = now;
        event.kind = native ? "cloud.native.error" : "cloud.rewrite.error";
        event.mode = ProcessingMode::cloud;
        event.contentLeftDevice = contentLeftDevice;
        event.inputCharacterCount = characterCount(protectedText);
        event.wordEstimate = usageWordEstimate(protectedText);
        event.latencyBucket =
            UsageLedgerEvent::latencyBucketFor(millisecondsBetween(startedAt, now));
        event.errorClass = usageErrorClass(error);
        ports_.context.recordUsage(UsageLedgerEvent::make(event));
        insertActivity(ports_.activityLog, cloudRewriteFailureDiagnosticKind(request.kind, error),
                       cloudRewriteFailureDiagnosticSummary(error), contentLeftDevice, now);
    };

    Task<bool> refresh = ports_.session.refreshSessionIfNeeded();
    // The returned flag is ignored; whether a bearer is available afterwards decides how to go on.
    co_await std::move(refresh);
    if (!guard.alive()) {
        throw CancellationError();
    }
    const std::optional<std::string> bearer = ports_.session.bearerToken();
    // Three cases share this branch: no session at the start asks for sign-in, a session that
    // cannot be renewed is invalidated and reported as expired, and any other session gets the
    // retry message and is kept.
    if (!bearer) {
        std::string message;
        if (!hadSession) {
            message = std::string(kSignInRequiredMessage);
        } else if (cloudAuthSessionRequiresSignInAfterNilBearer()) {
            Task<void> invalidation = ports_.session.invalidateExpiredSession();
            co_await std::move(invalidation);
            // The invalidation is a second suspension, so the earlier guard check no longer counts
            // and has to be repeated before the failure is recorded.
            if (!guard.alive()) {
                throw CancellationError();
            }
            message = std::string(kSessionExpiredMessage);
        } else {
            message = cloudRefreshTransientRetryError();
        }
        const MurlaAppError error = MurlaAppError::userFacing(message);
        // False because the request has not been built yet, so none of the text has been sent.
        recordFailure(false, std::make_exception_ptr(error));
        throw error;
    }

    CloudRewriteRequest cloudRequest;
    cloudRequest.text = Text(protectedText);
    cloudRequest.action = request;
    const std::string developerID = unicode::trim(ports_.settings.devUnsafeUserID.value());
    // The developer id is attached only when there is no session, so a signed-in account is never
    // overridden by it.
    if (!ports_.settings.authSession.value() && !developerID.empty()) {
        cloudRequest.devUnsafeUserID = Text(developerID);
    }
    // Evaluated after the refresh, against the current token. It is false when the bearer came
    // from somewhere other than the stored session, and the session code is told so.
    const bool sessionBacked = ports_.settings.authSession.value() &&
                               ports_.settings.authSession.value()->token.str() == *bearer;

    std::optional<CloudRewriteResponse> response;
    std::exception_ptr failure;
    try {
        // The token is a parameter and not captured, so the session code can supply a different
        // one for each call. Client and request are captured by reference and stay valid because
        // this frame is suspended until the request ends.
        auto call = [&client, &cloudRequest](std::optional<std::string> token) {
            return client.rewrite(cloudRequest, std::move(token));
        };
        auto sending = ports_.session.performRewriteRequest(bearer, sessionBacked, call);
        response = co_await std::move(sending);
    } catch (...) {
        // The exception is kept and not handled at once, so that the guard check comes first for
        // both outcomes. If the flow is gone, the caller gets a cancellation and `recordFailure`
        // does not run on a destroyed object.
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        throw CancellationError();
    }
    if (failure) {
        // Once the request has been handed over, a failure is recorded as content that left the
        // computer.
        recordFailure(true, failure);
        std::rethrow_exception(failure);
    }

    // Recorded before the output guards run, so the units the request used are logged even if the
    // guards replace or refuse the answer.
    recordCloudRewriteUsage(protectedText, native, startedAt, *response);
    ports_.review.modelDescription.set("Cloud");
    // Unlike on the local route, these are set before the guards run, so they already describe
    // this response if the guards throw.
    review_.rewriteHistoryProcessingMode = ProcessingMode::cloud;
    review_.rewriteHistoryProvider = response->provider.str();
    review_.rewriteHistoryModel = response->model.str();
    co_return guardedProviderRewriteCandidate(request, protectedText, response->text.str(),
                                              "cloud");
}

void RewriteReviewFlow::recordCloudRewriteUsage(const std::string& protectedText, bool native,
                                                Timestamp startedAt,
                                                const CloudRewriteResponse& response) {
    const Timestamp now = ports_.context.currentDate();
    const std::optional<ProviderResultMetadata>& metadata = response.transparency.providerMetadata;
    // The provider's own latency is preferred over the elapsed time, which also includes the
    // session refresh. With 800 ms in the metadata and 1200 ms elapsed, 800 is used for the
    // bucket.
    const std::int64_t latency =
        metadata ? metadata->latencyMilliseconds : millisecondsBetween(startedAt, now);
    const std::string kind = native ? "cloud.native" : "cloud.rewrite";
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = now;
    event.kind = kind;
    event.mode = ProcessingMode::cloud;
    // Taken from the response and not assumed to be true, so the usage record and the activity
    // entry repeat what the service declared.
    event.contentLeftDevice = response.transparency.contentLeftDevice;
    event.provider = response.provider;
    event.model = response.model;
    // Without provider metadata, retention class and DPA status keep the event's defaults.
    if (metadata) {
        event.retentionClass = metadata->retentionClass;
        event.dpaStatus = metadata->dpaStatus;
    }
    event.inputCharacterCount = characterCount(protectedText);
    event.outputCharacterCount = characterCount(response.text.str());
    event.wordEstimate = usageWordEstimate(protectedText);
    // Used and remaining units are both copied from the response; nothing is computed from a local
    // balance.
    event.cloudEditUnits = response.usage.cloudEditUnitsUsed;
    event.latencyBucket = UsageLedgerEvent::latencyBucketFor(latency);
    UsageQuotaRemaining remaining;
    remaining.cloudEditUnits = response.usage.cloudEditUnitsRemaining;
    event.quotaRemaining = remaining;
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    // The activity entry shares its kind and date with the usage event, so the two can be matched.
    // Its summary takes the form "provider/model used 2 unit(s)".
    insertActivity(ports_.activityLog, kind,
                   response.provider.str() + "/" + response.model.str() + " used " +
                       std::to_string(response.usage.cloudEditUnitsUsed) + " unit(s)",
                   response.transparency.contentLeftDevice, now);
}

} // namespace murla
