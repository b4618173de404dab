/*
 * Checks how an error becomes a short class label: API errors give one built from the status or
 * the kind of failure, known types a fixed name, and the remaining errors tried here plain Error.
 * No message text may pass through, so several errors carry "the user's words" to show up if it
 * did.
 */
#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/account/MurlaAppError.hpp"
#include "base/Json.hpp"
#include "base/async/Task.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "platform/UrlError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murla {
namespace {

// make_exception_ptr copies by the static type, so taking auto keeps the concrete type that the
// mapping has to recognise.
std::exception_ptr thrown(auto error) {
    return std::make_exception_ptr(error);
}

MurlaAPIError httpWithCode(int status, const std::string& code) {
    return MurlaAPIError::httpStatus(status, R"({"error":{"code":")" + code +
                                                 R"(","message":"the user's words"}})");
}

TEST(UsageErrorClassTest, ApiErrorsByStatusAndUploadProblemCode) {
    const std::pair<MurlaAPIError, const char*> rows[] = {
        {httpWithCode(404, "not_found"), "http_404"},
        {httpWithCode(500, "audio_length_mismatch"), "http_500/audio_length_mismatch"},
        {httpWithCode(503, "voice_upload_storage_failed"), "http_503/voice_upload_storage_failed"},
        {httpWithCode(400, "voice_upload_read_failed"), "http_400/voice_upload_read_failed"},
        {httpWithCode(400, "Voice_Upload_Read_Failed"), "http_400"},
        {MurlaAPIError::httpStatus(429, ""), "http_429"},
        {MurlaAPIError::decodingFailed("key path"), "decoding_failed"},
        {MurlaAPIError::invalidURL(), "invalid_url"},
        {MurlaAPIError::invalidResponse(), "invalid_response"},
    };
    for (const auto& [error, expected] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(usageErrorClass(error), expected);
        EXPECT_EQ(usageErrorClass(thrown(error)), expected);
    }
}

TEST(UsageErrorClassTest, OtherErrorsByFixedTypeNameNeverTheirMessage) {
    EXPECT_EQ(usageErrorClass(thrown(CancellationError())), "CancellationError");
    EXPECT_EQ(usageErrorClass(thrown(PendingCloudVoiceJobStoreError(
                  PendingCloudVoiceJobStoreError::Case::corruptRegistry))),
              "PendingCloudVoiceJobStoreError");
    EXPECT_EQ(usageErrorClass(thrown(MurlaAppError::userFacing("the user's words"))),
              "MurlaAppError");
    EXPECT_EQ(usageErrorClass(thrown(DecodingError("a.b", "the user's words"))), "DecodingError");
    EXPECT_EQ(usageErrorClass(thrown(std::runtime_error("the user's words"))), "Error");
    // An int is no std::exception, and a null pointer must not be rethrown, so both need a
    // fallback that does not rely on what().
    EXPECT_EQ(usageErrorClass(thrown(42)), "Error");
    EXPECT_EQ(usageErrorClass(std::exception_ptr()), "Error");
}

TEST(UsageErrorClassTest, EveryClientTransportCaseIsURLError) {
    // One label for the lot: which transport case it was cannot be read back from the class.
    for (const auto code : allCases<UrlError::Case>()) {
        EXPECT_EQ(usageErrorClass(thrown(UrlError(code))), "URLError");
    }
}

} // namespace
} // namespace murla
