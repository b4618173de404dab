#pragma once

// The client of the product's HTTP API. It holds only its configuration (base URL, transport,
// the cloud dictation time-out, the clock and logger it reads); every call builds its own request
// and request id, so copies and concurrent calls share nothing mutable. The client must outlive
// the operations it has started.
//
// Every operation runs the same pipeline:
//  1. Resolve the endpoint path against the base URL: the base's scheme, host and port with the
//     endpoint path alone (a path prefix of the base is replaced, not extended). The base must be
//     https, or http on a loopback host; anything else is MurlaAPIError::invalidURL, before
//     anything is sent or logged.
//  2. Headers: "X-Request-ID" (a fresh upper-case UUID), "Accept: application/json",
//     "Content-Type" only with a body, "Authorization: Bearer <token>" only with a token.
//  3. Transfer through the transport, optionally raced against a deadline; one "network" log
//     line per transfer (request id, status, duration; or request id, error domain and code),
//     never a URL, header value, token or body.
//  4. Check the status (200-299 unless an operation names its set) and decode the JSON body.
// Every answer is bounded by its endpoint (maximumResponseBytes): a longer body ends the transfer
// with UrlError dataLengthExceedsMaximum, so no answer is ever held whole past its bound.
// Transport failures, the deadline's time-out (UrlError timedOut) and cancellation
// (UrlError cancelled) pass through unchanged; the client retries nothing.

#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/Json.hpp"
#include "base/Logger.hpp"
#include "base/async/Task.hpp"
#include "core/account/AccountDeleteResponse.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/AccountUsageResponse.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/api/AccountExportResponse.hpp"
#include "core/api/CloudVoiceHistory.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/wire/AuthConfigResponse.hpp"
#include "core/wire/AuthSessionRecords.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "core/wire/CloudVoiceJobRecords.hpp"
#include "core/wire/Feedback.hpp"
#include "core/wire/ModelRegistry.hpp"
#include "core/wire/RuntimeManifest.hpp"
#include "core/wire/StyleProfiles.hpp"
#include "platform/HttpTransport.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace murla {

class MurlaAPIClient {
public:
    static constexpr double defaultCloudVoiceRequestTimeoutInterval = 45;
    static constexpr double authRefreshRequestTimeoutInterval = 3;
    // The idle time-out of every request that has no deadline of its own.
    static constexpr double requestTimeoutInterval = 60;
    // Bounds of the answers' bodies. The API's documents (a session, the settings, a dictation's
    // status with its transcript, the model list) stay well under 100 KB. A rewrite's answer
    // carries the revised text, which can outgrow what was sent (a translation, escaped
    // characters): eight times the request, and the general bound on top. The account export
    // and the cloud voice history carry the account's whole history.
    static constexpr std::uint64_t kMaximumResponseBytes = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kRewriteResponseBytesPerRequestByte = 8;
    static constexpr std::uint64_t kMaximumHistoryResponseBytes = std::uint64_t{64} << 20;

    // A non-finite time-out becomes 45 s; others are held between 0.001 and 300 s.
    MurlaAPIClient(
        std::string baseURL, std::shared_ptr<HttpTransport> transport,
        double cloudVoiceRequestTimeoutInterval = defaultCloudVoiceRequestTimeoutInterval,
        const Clock& clock = SystemClock::shared(), Logger& logger = SystemLogger::shared());

    const std::string& baseURL() const { return baseURL_; }
    void setBaseURL(std::string baseURL) { baseURL_ = std::move(baseURL); }
    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }
    void setTransport(std::shared_ptr<HttpTransport> transport) {
        transport_ = std::move(transport);
    }
    double cloudVoiceRequestTimeoutInterval() const { return cloudVoiceRequestTimeoutInterval_; }

    static double normalizedCloudVoiceTimeout(double seconds);

    // The absolute URL of an endpoint path ("/v1/…", optionally with a query). Throws
    // MurlaAPIError::invalidURL.
    std::string resolve(std::string_view path) const;
    // True when the base URL names this machine (development servers).
    bool hasLoopbackBaseURL() const;

    // --- sign-in and the account --------------------------------------------------------------
    // Calls that take no token never send "Authorization"; an optional token is sent only when
    // present. Every call accepts 200-299 unless noted.

    Task<AuthConfigResponse> authConfig() const;
    Task<AuthSessionResponse> exchangeClerkSession(AuthSessionExchangeRequest request) const;
    // Raced against a 3 s deadline.
    Task<AuthSessionResponse> refreshAuthorization(AuthRefreshRequest request) const;
    // The body carries only the refresh token ({} without one).
    Task<AuthSignOutResponse> signOutAuthorization(std::string bearerToken,
                                                   std::optional<std::string> refreshToken) const;
    Task<CloudSessionResponse> cloudSession(CloudSessionRequest request,
                                            std::optional<std::string> bearerToken) const;
    Task<AccountUsageResponse> accountUsage(std::string bearerToken) const;
    Task<AccountSettingsResponse> accountSettings(std::string bearerToken) const;
    Task<AccountSettingsResponse> putAccountSettings(AccountSettingsPutRequest request,
                                                     std::string bearerToken) const;
    Task<StyleProfilesResponse> styleProfiles(std::string bearerToken) const;
    // The decoded document with `sourceJSONData` set to the response body, byte for byte.
    Task<AccountExportResponse> exportAccount(std::string bearerToken) const;
    // Accepts exactly 200 and 202.
    Task<AccountDeleteResponse> deleteAccount(std::string bearerToken) const;

    // --- rewrite, model list and cloud dictation -------------------------------------------------

    Task<CloudRewriteResponse> rewrite(CloudRewriteRequest request,
                                       std::optional<std::string> bearerToken) const;
    Task<ModelRegistryResponse> modelRegistry() const;
    // The three dictation calls run under the cloud dictation deadline. The upload streams the
    // file as the whole body, typed by its extension (contentType).
    Task<CloudVoiceUploadResponse> uploadVoiceRecording(std::filesystem::path file,
                                                        std::string bearerToken) const;
    Task<CloudVoiceJobCreateResponse> createVoiceJob(CloudVoiceJobRequest request,
                                                     std::optional<std::string> bearerToken) const;
    // The job id travels as one percent-encoded path segment; "", "." and ".." are invalidURL.
    Task<CloudVoiceJobStatusResponse> voiceJobStatus(std::string jobID,
                                                     std::string bearerToken) const;

    // --- calls no flow makes yet
    // -------------------------------------------------------------------

    Task<RuntimeManifestResponse> runtimeManifest() const;
    Task<FeedbackResponse> submitFeedback(FeedbackRequest request,
                                          std::optional<std::string> bearerToken) const;
    // The profile id travels as one percent-encoded path segment.
    Task<StyleProfilePutResponse> putStyleProfile(std::string id, StyleProfilePutRequest request,
                                                  std::string bearerToken) const;
    Task<MurlaServerSyncGetResponse> serverSyncSettings(std::string bearerToken) const;
    Task<MurlaServerSyncPutResponse> putServerSyncSettings(MurlaServerSyncPutRequest request,
                                                           std::string bearerToken) const;
    Task<StyleFeedbackResponse> styleFeedback(StyleFeedbackRequest request,
                                              std::optional<std::string> bearerToken) const;
    Task<CloudVoiceHistoryResponse> cloudVoiceHistory(std::string bearerToken) const;
    // POST, not PUT: the one path reads, uploads and deletes.
    Task<CloudVoiceHistoryPutResponse> putCloudVoiceHistory(CloudVoiceHistoryPutRequest request,
                                                            std::string bearerToken) const;
    Task<CloudVoiceHistoryDeleteResponse> deleteCloudVoiceHistory(std::string bearerToken) const;
    Task<ProcessVoiceJobResponse> processVoiceJob(ProcessVoiceJobRequest request,
                                                  std::string bearerToken) const;

    // The media type of an uploaded recording, by the lower-cased last extension.
    static std::string contentType(const std::filesystem::path& audioFile);
    // "/v1/…/" + the id as one percent-encoded path segment. MurlaAPIError::invalidURL for "",
    // "." and "..", which would name another resource.
    static std::string pathWithSegment(std::string_view prefix, std::string_view id);
    // The token to send for a session: a development session's token goes only to an API on this
    // machine; elsewhere it is withheld (absent) and the withholding logged without the token.
    std::optional<std::string> bearerTokenFor(const CloudAuthSession& session) const;

    // --- the pipeline, shared by the endpoint operations ------------------------------------

    template <JsonDecodable Response>
    Task<Response> get(std::string path, std::optional<std::string> bearerToken,
                       std::optional<double> requestTimeoutInterval = std::nullopt) const {
        Call call{"GET",
                  std::move(path),
                  std::nullopt,
                  {},
                  std::move(bearerToken),
                  requestTimeoutInterval,
                  std::nullopt,
                  std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    template <JsonDecodable Response, class Body>
    Task<Response> post(std::string path, Body body, std::optional<std::string> bearerToken,
                        std::optional<double> requestTimeoutInterval = std::nullopt,
                        std::optional<std::set<int>> acceptedStatusCodes = std::nullopt) const {
        Call call{"POST",
                  std::move(path),
                  encodeBody(body),
                  "application/json",
                  std::move(bearerToken),
                  requestTimeoutInterval,
                  std::nullopt,
                  std::move(acceptedStatusCodes)};
        const Bytes reply = co_await perform(std::move(call));
        co_return decodeBody<Response>(reply);
    }

    template <JsonDecodable Response, class Body>
    Task<Response> put(std::string path, Body body, std::optional<std::string> bearerToken) const {
        Call call{"PUT",
                  std::move(path),
                  encodeBody(body),
                  "application/json",
                  std::move(bearerToken),
                  std::nullopt,
                  std::nullopt,
                  std::nullopt};
        const Bytes reply = co_await perform(std::move(call));
        co_return decodeBody<Response>(reply);
    }

    template <JsonDecodable Response>
    Task<Response> deleteRequest(std::string path, std::optional<std::string> bearerToken) const {
        Call call{"DELETE",     std::move(path), std::nullopt, {}, std::move(bearerToken),
                  std::nullopt, std::nullopt,    std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    // Streams the file as the body, always under the cloud dictation deadline.
    template <JsonDecodable Response>
    Task<Response> uploadFile(std::string path, std::filesystem::path file, std::string contentType,
                              std::optional<std::string> bearerToken) const {
        Call call{"POST",
                  std::move(path),
                  std::nullopt,
                  std::move(contentType),
                  std::move(bearerToken),
                  cloudVoiceRequestTimeoutInterval_,
                  std::move(file),
                  std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    // One request through the pipeline, up to the status check: the accepted body's bytes.
    struct Call {
        std::string method;
        std::string path;
        std::optional<Bytes> body;
        std::string contentType; // set only with a body or upload
        std::optional<std::string> bearerToken;
        std::optional<double> deadline;
        std::optional<std::filesystem::path> uploadFile;
        std::optional<std::set<int>> acceptedStatusCodes; // 200-299 when absent
    };
    Task<Bytes> perform(Call call) const;
    // The longest body this call's endpoint may answer with (see kMaximumResponseBytes).
    static std::uint64_t maximumResponseBytes(const Call& call);

    // The body as the record; MurlaAPIError::decodingFailed when it does not decode (an empty
    // body is not JSON).
    template <JsonDecodable Response> static Response decodeBody(const Bytes& body) {
        try {
            return decodeJson<Response>(asStringView(body));
        } catch (const DecodingError& error) {
            throw MurlaAPIError::decodingFailed(error.what());
        }
    }

    // A request body record as compact JSON ("/" escaped). EncodingError when it cannot be
    // encoded (a non-finite number).
    template <class Body> static Bytes encodeBody(const Body& body) {
        return toBytes(encodeJson(toJson(body)));
    }

    // The stored problem form of a refused response's body (see MurlaAPIError).
    static std::string safeHTTPErrorMessage(std::string_view body);
    // Retry-After as seconds: a finite, non-negative number, or an HTTP-date (seconds from
    // `now`, 0 when past). Absent when missing or unreadable.
    static std::optional<double> retryAfterSeconds(const HttpResponse& response, Timestamp now);

private:
    // Development user ids are honoured only by an API on this machine: elsewhere the field is
    // dropped (not an error) and the drop logged without the value.
    template <class Request> Request withLocalDevelopmentIdentityOnly(Request request) const {
        if (request.devUnsafeUserID && !hasLoopbackBaseURL()) {
            request.devUnsafeUserID.reset();
            logDevelopmentIdentityDropped("user id");
        }
        return request;
    }
    void logDevelopmentIdentityDropped(std::string_view what) const;

    HttpRequest makeRequest(const Call& call) const;
    Task<HttpReply> loggedTransfer(HttpRequest request, std::optional<std::filesystem::path> file,
                                   std::optional<double> deadline) const;
    Task<HttpReply> transfer(HttpRequest request, std::optional<std::filesystem::path> file,
                             std::optional<double> deadline) const;
    Bytes checkStatus(HttpReply reply, const std::optional<std::set<int>>& accepted) const;

    std::string baseURL_;
    std::shared_ptr<HttpTransport> transport_;
    double cloudVoiceRequestTimeoutInterval_;
    const Clock* clock_;
    Logger* logger_;
};

} // namespace murla
