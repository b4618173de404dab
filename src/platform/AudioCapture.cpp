/*
 * Composes the message of a capture error once, at construction, so what() only hands out stored
 * text.
 */
#include "platform/AudioCapture.hpp"

namespace murla {

namespace {
std::string messageFor(AudioCaptureError::Case errorCase, const std::string& detail) {
    std::string base;
    switch (errorCase) {
    case AudioCaptureError::Case::alreadyRunning:
        return "Audio capture is already running.";
    case AudioCaptureError::Case::deviceUnavailable:
        base = "No microphone is available.";
        break;
    case AudioCaptureError::Case::startFailed:
        base = "The microphone could not be started.";
        break;
    }
    // Detail "no server" gives "No microphone is available. (no server)"; alreadyRunning has
    // returned above, so its detail is never shown.
    return detail.empty() ? base : base + " (" + detail + ")";
}
} // namespace

AudioCaptureError::AudioCaptureError(Case errorCase, std::string detail)
    : case_(errorCase), message_(messageFor(errorCase, detail)) {}

} // namespace murla
