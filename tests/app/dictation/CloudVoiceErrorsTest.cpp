// How the cloud route of a dictation reads each kind of failure: retry it, give up because cloud
// AI is switched off, and whether the request's content had already left the device.

#include "app/dictation/CloudVoiceErrors.hpp"

#include "base/async/Task.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "platform/UrlError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace murla {
namespace {

struct ErrorCase {
    const char* name;
    std::exception_ptr error;
    bool retryable;
    bool hardDisabled;
    bool contentLeftDevice;
};

std::exception_ptr url(UrlError::Case errorCase) {
    return std::make_exception_ptr(UrlError(errorCase));
}

std::exception_ptr status(int code, std::string body = {}) {
    return std::make_exception_ptr(MurlaAPIError::httpStatus(code, std::move(body)));
}

const std::string kSafeDisabled = R"({"error":{"code":"cloud_ai_safe_disabled"}})";

TEST(CloudVoiceErrors, EachFailureIsReadAsTheCloudRouteNeeds) {
    using C = UrlError::Case;
    const ErrorCase cases[] = {
        {"cancelled task", std::make_exception_ptr(CancellationError()), false, false, false},
        {"cancelled transfer", url(C::cancelled), false, false, false},
        {"bad URL", url(C::badURL), false, false, false},
        {"unsupported URL", url(C::unsupportedURL), false, false, false},
        {"authentication required", url(C::userAuthenticationRequired), false, false, false},
        {"timed out", url(C::timedOut), true, false, true},
        {"connection lost", url(C::networkConnectionLost), true, false, true},
        {"offline", url(C::notConnectedToInternet), true, false, false},
        {"host not found", url(C::cannotFindHost), true, false, false},
        {"cannot connect", url(C::cannotConnectToHost), true, false, false},
        {"DNS lookup", url(C::dnsLookupFailed), true, false, false},
        {"TLS", url(C::secureConnectionFailed), true, false, true},
        {"408", status(408), true, false, true},
        {"425", status(425), true, false, true},
        {"429", status(429), true, false, true},
        {"500", status(500), true, false, true},
        {"599", status(599), true, false, true},
        {"400", status(400), false, false, true},
        {"401", status(401), false, false, true},
        {"404", status(404), false, false, true},
        {"600", status(600), false, false, true},
        {"503 safe disabled", status(503, kSafeDisabled), false, true, true},
        {"403 safe disabled", status(403, kSafeDisabled), false, true, true},
        {"503 other code", status(503, R"({"error":{"code":"cloud_ai_safe_disabled_soon"}})"), true,
         false, true},
        {"decoding failed", std::make_exception_ptr(MurlaAPIError::decodingFailed("bad")), false,
         false, true},
        {"invalid response", std::make_exception_ptr(MurlaAPIError::invalidResponse()), false,
         false, true},
        {"invalid URL", std::make_exception_ptr(MurlaAPIError::invalidURL()), false, false, false},
        {"store error", std::make_exception_ptr(std::runtime_error("disk full")), false, false,
         false},
        {"no error", nullptr, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRetryableCloudVoiceError(c.error), c.retryable);
        EXPECT_EQ(isCloudAIHardDisabledError(c.error), c.hardDisabled);
        EXPECT_EQ(cloudVoiceRequestContentLeftDevice(c.error), c.contentLeftDevice);
    }
}

} // namespace
} // namespace murla
