/*
 * Turns the stored error case into its fixed English sentence; the string form is built from the
 * same text, so the two cannot differ.
 */
#include "app/dictation/AudioRecorderError.hpp"

namespace murla {

// The sentences are string literals, so nothing is allocated under noexcept and the pointer stays
// valid after the error object is gone.
const char* AudioRecorderError::what() const noexcept {
    switch (case_) {
    case Case::microphonePermissionDenied:
        return "Microphone permission is required for dictation.";
    case Case::alreadyRecording:
        return "Recording is already active.";
    case Case::notRecording:
        return "Recording has not started.";
    case Case::formatCreationFailed:
        return "Could not create the recording audio format.";
    case Case::converterCreationFailed:
        return "Could not create the audio converter.";
    case Case::recordingWriteFailed:
        return "Recording stopped because audio could not be written safely.";
    case Case::missingRecordingFile:
        return "Recording file was not created.";
    case Case::microphoneUnavailable:
        return "No microphone is available.";
    case Case::microphoneStartFailed:
        return "The microphone could not be started.";
    }
    // Reached only when case_ holds a value outside the listed cases.
    return "Recording failed.";
}

std::string AudioRecorderError::userMessage() const {
    return what();
}

} // namespace murla
