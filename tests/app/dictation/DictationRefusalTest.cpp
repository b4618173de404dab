// The reason a refused dictation press names in its line, read from the error that refused it.

#include "app/dictation/DictationRefusal.hpp"
#include "app/account/MurlaAppError.hpp"
#include "app/dictation/AudioRecorderError.hpp"
#include "base/async/Task.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "platform/UrlError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace murla {
namespace {

TEST(DictationRefusal, TheReasonIsTheErrorsCodeNeverItsMessage) {
    struct Row {
        std::exception_ptr error;
        std::string reason;
    };
    const std::vector<Row> rows{
        {std::make_exception_ptr(MurlaAppError::userFacing("No model.", "no_speech_model")),
         "no_speech_model"},
        {std::make_exception_ptr(MurlaAppError::missingCloudAccount()), "signed_out"},
        {std::make_exception_ptr(MurlaAppError::invalidAPIURL()), "invalid_api_url"},
        // A message without a code is still refused, under the general reason.
        {std::make_exception_ptr(MurlaAppError::userFacing("Something /home/ada/x.")), "failed"},
        {std::make_exception_ptr(
             AudioRecorderError(AudioRecorderError::Case::microphonePermissionDenied)),
         "microphone_denied"},
        {std::make_exception_ptr(
             AudioRecorderError(AudioRecorderError::Case::microphoneUnavailable)),
         "no_microphone"},
        {std::make_exception_ptr(
             AudioRecorderError(AudioRecorderError::Case::microphoneStartFailed)),
         "microphone_failed"},
        {std::make_exception_ptr(LocalModelResourcePreflightError::unsupportedHardware("riscv64")),
         "unsupported_hardware"},
        {std::make_exception_ptr(LocalModelResourcePreflightError::insufficientMemory(8000, 4000)),
         "not_enough_memory"},
        {std::make_exception_ptr(MurlaAPIError::invalidResponse()), "cloud_request_failed"},
        {std::make_exception_ptr(UrlError(UrlError::Case::notConnectedToInternet)),
         "cloud_request_failed"},
        {std::make_exception_ptr(CancellationError()), "cancelled"},
        {std::make_exception_ptr(std::runtime_error("/home/ada/secret.wav")), "failed"},
        {nullptr, "failed"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dictationRefusalReason(row.error), row.reason);
    }
}

TEST(DictationRefusal, TheLineNamesTheRouteAsTheEndedLinesDo) {
    EXPECT_EQ(dictationRefusalLine(ProcessingMode::local, "no_speech_model"),
              "local_dictation refused reason=no_speech_model");
    EXPECT_EQ(dictationRefusalLine(ProcessingMode::cloud, kDictationRefusedBusy),
              "cloud_dictation refused reason=busy");
}

} // namespace
} // namespace murla
