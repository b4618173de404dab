#pragma once

// Why the microphone recorder could not start, stop or keep a take. Each case has one fixed
// message for the status line.

#include <exception>
#include <string>

namespace murla {

class AudioRecorderError : public std::exception {
public:
    enum class Case {
        microphonePermissionDenied,
        alreadyRecording,
        notRecording,
        formatCreationFailed,
        converterCreationFailed,
        recordingWriteFailed,
        missingRecordingFile,
        // The capture port refused to start: no sound server or input, or the stream failed.
        microphoneUnavailable,
        microphoneStartFailed,
    };

    explicit AudioRecorderError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const AudioRecorderError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace murla
