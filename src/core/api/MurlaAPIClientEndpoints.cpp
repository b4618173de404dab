// The endpoint operations of MurlaAPIClient: each fixes a path, a method, a token rule, a deadline
// and its records; the pipeline in MurlaAPIClient.cpp does the rest.

#include "core/api/EmptyBody.hpp"
#include "core/api/MurlaAPIClient.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

namespace murla {

namespace {

// Keys are lower case and carry no dot, because contentType compares them with the lower-cased
// text after the last dot. The 6 must match the list: a smaller number does not compile, and a
// larger one leaves an empty pair that a file without an extension would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAudioTypes{{
    {"flac", "audio/flac"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/m4a"},
    {"ogg", "audio/ogg"},
    {"webm", "audio/webm"},
    {"wav", "audio/wav"},
}};

// The parameter is unsigned because std::isalnum is undefined for negative values. In the default
// "C" locale the bytes of a non-ASCII character fail the test and get escaped.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

// Decides by the name alone and does not open the file: "Take.FLAC" gives "flac" and so
// audio/flac.
std::string MurlaAPIClient::contentType(const std::filesystem::path& audioFile) {
    const std::string name = audioFile.filename().string();
    // The last dot counts, so "a.b.mp3" yields "mp3" and ".wav" yields "wav". No dot, or a dot at
    // the very end, yields an empty extension and the generic type.
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension) {
        // The inner cast keeps a byte above 127 from reaching std::tolower as a negative value,
        // which is undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& [known, type] : kAudioTypes) {
        if (extension == known) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

// Appends id as exactly one segment by percent-encoding, byte by byte, what is not unreserved:
// "a/b c" becomes "a%2Fb%20c". The prefix is copied unescaped and must bring its own trailing
// slash.
std::string MurlaAPIClient::pathWithSegment(std::string_view prefix, std::string_view id) {
    // Escaping cannot help with these: dots are unreserved, and URL resolution removes dot
    // segments, so "/v1/transcribe/.." would mean "/v1/". An empty id would address the collection
    // instead of one item.
    if (id.empty() || id == "." || id == "..") {
        throw MurlaAPIError::invalidURL();
    }
    std::string path(prefix);
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            path += c;
        } else {
            // Two upper-case hex digits with a leading zero, so byte 10 becomes "%0A"; "é" in
            // UTF-8 becomes "%C3%A9".
            path += fmt::format("%{:02X}", byte);
        }
    }
    return path;
}

// A development session gives up its token only when the base URL is loopback. An empty result
// means the call has to go out without a token, not that it failed.
std::optional<std::string> MurlaAPIClient::bearerTokenFor(const CloudAuthSession& session) const {
    if (session.isDev && !hasLoopbackBaseURL()) {
        logDevelopmentIdentityDropped("session token");
        return std::nullopt;
    }
    return session.token.str();
}

// The text passed as what is written to the log, so pass a description such as "session token",
// never the token itself.
void MurlaAPIClient::logDevelopmentIdentityDropped(std::string_view what) const {
    logger_->info(LogCategory::network,
                  fmt::format("development {} not sent: the API is not on this machine", what));
}

// --- sign-in and the account --------------------------------------------------------------------

Task<AuthConfigResponse> MurlaAPIClient::authConfig() const {
    co_return co_await get<AuthConfigResponse>("/v1/auth/config", std::nullopt);
}

// Parameters are taken by value so that they live in the coroutine frame while the call is
// suspended. The client itself is not copied and must outlive the task.
Task<AuthSessionResponse>
MurlaAPIClient::exchangeClerkSession(AuthSessionExchangeRequest request) const {
    co_return co_await post<AuthSessionResponse>("/v1/auth/session-exchange", std::move(request),
                                                 std::nullopt);
}

Task<AuthSessionResponse> MurlaAPIClient::refreshAuthorization(AuthRefreshRequest request) const {
    // No bearer token is attached, so the refresh does not depend on an access token that is still
    // valid. The last argument gives this call its own deadline.
    co_return co_await post<AuthSessionResponse>("/v1/auth/refresh", std::move(request),
                                                 std::nullopt, authRefreshRequestTimeoutInterval);
}

Task<AuthSignOutResponse>
MurlaAPIClient::signOutAuthorization(std::string bearerToken,
                                     std::optional<std::string> refreshToken) const {
    AuthSignOutRequest body;
    // Without a refresh token the member keeps its initial state and the request is still sent,
    // carrying the bearer token alone.
    if (refreshToken) {
        body.refreshToken = Text(std::move(*refreshToken));
    }
    co_return co_await post<AuthSignOutResponse>("/v1/auth/sign-out", std::move(body),
                                                 std::move(bearerToken));
}

Task<CloudSessionResponse>
MurlaAPIClient::cloudSession(CloudSessionRequest request,
                             std::optional<std::string> bearerToken) const {
    // From here on only body may be used, since request has been moved from. The same step
    // precedes the other operations that pass their record through
    // withLocalDevelopmentIdentityOnly.
    CloudSessionRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await post<CloudSessionResponse>("/v1/cloud/session", std::move(body),
                                                  std::move(bearerToken));
}

// A plain string for the token, here and below, obliges the caller to hold one; operations taking
// an optional can also be called without a session.
Task<AccountUsageResponse> MurlaAPIClient::accountUsage(std::string bearerToken) const {
    co_return co_await get<AccountUsageResponse>("/v1/account/usage", std::move(bearerToken));
}

Task<AccountSettingsResponse> MurlaAPIClient::accountSettings(std::string bearerToken) const {
    co_return co_await get<AccountSettingsResponse>("/v1/account/settings", std::move(bearerToken));
}

// The answer has the same type as that of accountSettings, so a caller can treat the result of a
// write like that of a read.
Task<AccountSettingsResponse> MurlaAPIClient::putAccountSettings(AccountSettingsPutRequest request,
                                                                 std::string bearerToken) const {
    co_return co_await put<AccountSettingsResponse>("/v1/account/settings", std::move(request),
                                                    std::move(bearerToken));
}

Task<StyleProfilesResponse> MurlaAPIClient::styleProfiles(std::string bearerToken) const {
    co_return co_await get<StyleProfilesResponse>("/v1/style-profiles", std::move(bearerToken));
}

Task<AccountExportResponse> MurlaAPIClient::exportAccount(std::string bearerToken) const {
    // Goes to perform directly because get hands back only the decoded record, while the raw bytes
    // are needed too. The members are filled by position, so this list must follow the order in
    // Call.
    Call call{"GET",        "/v1/account/export", std::nullopt, {}, std::move(bearerToken),
              std::nullopt, std::nullopt,         std::nullopt};
    Bytes body = co_await perform(std::move(call));
    // Decoding has to come before the move below, which leaves body without its content.
    AccountExportResponse document = decodeBody<AccountExportResponse>(body);
    // Keeps the bytes as received, so members that the record does not know are not lost from the
    // export.
    document.sourceJSONData = std::move(body);
    co_return document;
}

Task<AccountDeleteResponse> MurlaAPIClient::deleteAccount(std::string bearerToken) const {
    // 202 means accepted but perhaps not yet carried out, so success here does not prove that the
    // deletion has finished.
    std::optional<std::set<int>> accepted = std::set<int>{200, 202};
    const EmptyBody body;
    co_return co_await post<AccountDeleteResponse>(
        "/v1/account/delete", body, std::move(bearerToken), std::nullopt, std::move(accepted));
}

// --- rewrite, model list and cloud dictation ----------------------------------------------------

Task<CloudRewriteResponse> MurlaAPIClient::rewrite(CloudRewriteRequest request,
                                                   std::optional<std::string> bearerToken) const {
    CloudRewriteRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await post<CloudRewriteResponse>("/v1/rewrite", std::move(body),
                                                  std::move(bearerToken));
}

Task<ModelRegistryResponse> MurlaAPIClient::modelRegistry() const {
    co_return co_await get<ModelRegistryResponse>("/v1/model-registry", std::nullopt);
}

Task<CloudVoiceUploadResponse> MurlaAPIClient::uploadVoiceRecording(std::filesystem::path file,
                                                                    std::string bearerToken) const {
    // Computed in its own statement because the order of argument evaluation is unspecified:
    // inside the call, contentType could read file after it had been moved from.
    std::string type = contentType(file);
    co_return co_await uploadFile<CloudVoiceUploadResponse>(
        "/v1/transcribe/upload", std::move(file), std::move(type), std::move(bearerToken));
}

Task<CloudVoiceJobCreateResponse>
MurlaAPIClient::createVoiceJob(CloudVoiceJobRequest request,
                               std::optional<std::string> bearerToken) const {
    CloudVoiceJobRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    // Creating a job and polling it in voiceJobStatus share this configured deadline.
    co_return co_await post<CloudVoiceJobCreateResponse>("/v1/transcribe", std::move(body),
                                                         std::move(bearerToken),
                                                         cloudVoiceRequestTimeoutInterval_);
}

Task<CloudVoiceJobStatusResponse> MurlaAPIClient::voiceJobStatus(std::string jobID,
                                                                 std::string bearerToken) const {
    // An empty job ID throws invalidURL here, before a request is made; "12/3" is sent as
    // "/v1/transcribe/12%2F3".
    std::string path = pathWithSegment("/v1/transcribe/", jobID);
    co_return co_await get<CloudVoiceJobStatusResponse>(std::move(path), std::move(bearerToken),
                                                        cloudVoiceRequestTimeoutInterval_);
}

// --- calls no flow makes yet --------------------------------------------------------------------

Task<RuntimeManifestResponse> MurlaAPIClient::runtimeManifest() const {
    co_return co_await get<RuntimeManifestResponse>("/v1/runtime-manifest", std::nullopt);
}

Task<FeedbackResponse>
MurlaAPIClient::submitFeedback(FeedbackRequest request,
                               std::optional<std::string> bearerToken) const {
    FeedbackRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await post<FeedbackResponse>("/v1/feedback", std::move(body),
                                              std::move(bearerToken));
}

Task<StyleProfilePutResponse> MurlaAPIClient::putStyleProfile(std::string id,
                                                              StyleProfilePutRequest request,
                                                              std::string bearerToken) const {
    // The ID travels in the path, so it is escaped; a slash in it cannot turn the write into one
    // on another resource.
    std::string path = pathWithSegment("/v1/style-profiles/", id);
    StyleProfilePutRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await put<StyleProfilePutResponse>(std::move(path), std::move(body),
                                                    std::move(bearerToken));
}

Task<MurlaServerSyncGetResponse> MurlaAPIClient::serverSyncSettings(std::string bearerToken) const {
    co_return co_await get<MurlaServerSyncGetResponse>("/v1/sync/settings", std::move(bearerToken));
}

Task<MurlaServerSyncPutResponse>
MurlaAPIClient::putServerSyncSettings(MurlaServerSyncPutRequest request,
                                      std::string bearerToken) const {
    MurlaServerSyncPutRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await put<MurlaServerSyncPutResponse>("/v1/sync/settings", std::move(body),
                                                       std::move(bearerToken));
}

Task<StyleFeedbackResponse>
MurlaAPIClient::styleFeedback(StyleFeedbackRequest request,
                              std::optional<std::string> bearerToken) const {
    StyleFeedbackRequest body = withLocalDevelopmentIdentityOnly(std::move(request));
    co_return co_await post<StyleFeedbackResponse>("/v1/style-feedback", std::move(body),
                                                   std::move(bearerToken));
}

Task<CloudVoiceHistoryResponse> MurlaAPIClient::cloudVoiceHistory(std::string bearerToken) const {
    co_return co_await get<CloudVoiceHistoryResponse>("/v1/voice/history", std::move(bearerToken));
}

Task<CloudVoiceHistoryPutResponse>
MurlaAPIClient::putCloudVoiceHistory(CloudVoiceHistoryPutRequest request,
                                     std::string bearerToken) const {
    // Goes out as POST, unlike the other put operations here, and the request is passed on
    // unchanged.
    co_return co_await post<CloudVoiceHistoryPutResponse>("/v1/voice/history", std::move(request),
                                                          std::move(bearerToken));
}

Task<CloudVoiceHistoryDeleteResponse>
MurlaAPIClient::deleteCloudVoiceHistory(std::string bearerToken) const {
    // Same path as reading and writing the history; the method alone makes it a deletion.
    co_return co_await deleteRequest<CloudVoiceHistoryDeleteResponse>("/v1/voice/history",
                                                                      std::move(bearerToken));
}

Task<ProcessVoiceJobResponse> MurlaAPIClient::processVoiceJob(ProcessVoiceJobRequest request,
                                                              std::string bearerToken) const {
    co_return co_await post<ProcessVoiceJobResponse>("/v1/jobs/process-voice", std::move(request),
                                                     std::move(bearerToken));
}

} // namespace murla
