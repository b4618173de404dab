/*
 * Turns a caught exception into a short fixed label by looking at its type. An API error is
 * handled first, because its label depends on its case and HTTP status; any other exception is
 * looked up in an ordered table of type tests, with "Error" as the fallback. The exception_ptr
 * overload rethrows to get at the object and then takes the same path. The text of what() is never
 * read.
 */
#include "app/diagnostics/UsageErrorClass.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "app/inference/LocalWhisperTranscribing.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"
#include "base/Regex.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/models/LocalModelDownloadError.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelStoreError.hpp"
#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "integration/engine/IntegrationFailure.hpp"
#include "platform/AudioCapture.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UrlError.hpp"

#include <array>
#include <string_view>

namespace murla {

namespace {

// A plain function pointer and a view keep the table constexpr. The view owns nothing, so the name
// must refer to storage that lasts as long as the program, such as a literal.
struct ErrorName {
    bool (*matches)(const std::exception&);
    std::string_view name;
};

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. It also accepts
// types derived from E, which is why the order of the table matters.
template <class E> constexpr ErrorName named(std::string_view name) {
    return {[](const std::exception& error) { return dynamic_cast<const E*>(&error) != nullptr; },
            name};
}

// The names the product has always written for these failures. A derived type comes before its
// base.
constexpr std::array kErrorNames{
    named<UrlError>(UrlError::kDomain),
    named<CancellationError>("CancellationError"),
    named<MurlaAppError>("MurlaAppError"),
    named<DeadlineExceededError>("DeadlineExceededError"),
    named<PendingCloudVoiceJobStoreError>("PendingCloudVoiceJobStoreError"),
    named<VoiceSessionHistoryStoreError>("VoiceSessionHistoryStoreError"),
    named<VoiceHistoryKeyError>("VoiceHistoryKeyError"),
    named<RewriteHistoryError>("RewriteHistoryError"),
    named<StyleLabHistoryStoreError>("StyleLabHistoryStoreError"),
    named<SecretStoreError>("SecretStoreError"),
    named<AudioCaptureError>("AudioCaptureError"),
    named<LocalWhisperTranscriberError>("LocalWhisperTranscriberError"),
    named<ParakeetEngineError>("ParakeetEngineError"),
    named<LocalTextModelRunnerError>("LocalTextModelRunnerError"),
    named<LocalModelResourcePreflightError>("LocalModelResourcePreflightError"),
    named<LocalModelStoreError>("LocalModelStoreError"),
    named<LocalModelDownloadError>("LocalModelDownloadError"),
    named<LocalModelHTTPDownloadError>("LocalModelHTTPDownloadError"),
    named<RewritePreviewProtectionError>("RewritePreviewProtectionError"),
    named<ProtectedSpanPlaceholderError>("ProtectedSpanPlaceholderError"),
    named<IntegrationFailure>("IntegrationFailure"),
    named<DecodingError>("DecodingError"),
    named<EncodingError>("EncodingError"),
    named<PreferencesError>("PreferencesError"),
    named<RegexTimeout>("RegexTimeout"),
    named<crypto::AuthenticationFailure>("AuthenticationFailure"),
    named<crypto::CryptoError>("CryptoError"),
};

// The only problem codes that may appear in a label; any other code is dropped.
constexpr std::array<std::string_view, 3> kUploadProblemCodes{
    "voice_upload_storage_failed", "voice_upload_read_failed", "audio_length_mismatch"};

// A 507 with the code "voice_upload_storage_failed" gives "http_507/voice_upload_storage_failed",
// while a 404 with an unlisted code gives just "http_404".
std::string apiErrorClass(const MurlaAPIError& error) {
    switch (error.errorCase()) {
    case MurlaAPIError::Case::httpStatus: {
        // An error without a status code becomes "http_0" rather than failing here.
        std::string text = "http_" + std::to_string(error.httpStatusCode().value_or(0));
        if (const auto code = error.problemCode()) {
            for (const auto upload : kUploadProblemCodes) {
                if (*code == upload) {
                    text += "/";
                    // Appends the constant from the list. The listed codes differ from one
                    // another, so at most one is added.
                    text += upload;
                }
            }
        }
        return text;
    }
    case MurlaAPIError::Case::decodingFailed:
        return "decoding_failed";
    case MurlaAPIError::Case::invalidURL:
        return "invalid_url";
    case MurlaAPIError::Case::invalidResponse:
        return "invalid_response";
    }
    // Reached only by a value outside the listed cases. Leaving out a default label lets the
    // compiler warn when a new case is not handled above.
    return "invalid_response";
}

} // namespace

std::string usageErrorClass(const std::exception& error) {
    if (const auto* api = dynamic_cast<const MurlaAPIError*>(&error)) {
        return apiErrorClass(*api);
    }
    // The first match wins, so a base type placed ahead of its derived type would hide the derived
    // type's name.
    for (const auto& entry : kErrorNames) {
        if (entry.matches(error)) {
            return std::string(entry.name);
        }
    }
    return "Error";
}

std::string usageErrorClass(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer, so an empty one is answered here.
    if (!error) {
        return "Error";
    }
    // An exception_ptr gives no direct access to its object; throwing it again and catching it at
    // once is the portable way to inspect it.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // Caught by reference, so the object keeps its real type and the dynamic casts in the
        // other overload still work; a copy would be sliced to std::exception.
        return usageErrorClass(thrown);
    } catch (...) {
        // Something thrown that does not derive from std::exception, such as an int, has no type
        // the table could test.
        return "Error";
    }
}

} // namespace murla
