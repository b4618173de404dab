#pragma once

// How the cloud route of a dictation reads a failure: whether it is worth an automatic retry,
// whether it says the account's cloud AI processing is switched off, and whether the failed
// request had already sent content off the device (usage and activity records say so). Shared by
// the submission, the polling and the recovery of queued dictations. Pure; a null error reads as
// "no" everywhere.

#include <exception>

namespace murla {

// The problem code of an API refusal that means cloud AI processing is off for the account.
inline constexpr const char* kCloudAISafeDisabledProblemCode = "cloud_ai_safe_disabled";

// Transport failures other than cancellation, malformed or unsupported addresses and a demanded
// authentication; HTTP 408, 425, 429 and 5xx unless cloud AI is switched off; nothing else.
bool isRetryableCloudVoiceError(const std::exception_ptr& error);
// An API refusal whose problem code is exactly "cloud_ai_safe_disabled".
bool isCloudAIHardDisabledError(const std::exception_ptr& error);
// The server answered, or the transport failed after the request may have gone out.
bool cloudVoiceRequestContentLeftDevice(const std::exception_ptr& error);
// The encrypted pending queue could not be read or written (its key, its files).
bool isPendingCloudVoiceStoreError(const std::exception_ptr& error);

} // namespace murla
