/*
 * Turns the exception that kept a dictation from recording into a short code, and puts such a code
 * into one log line. The exception is thrown again and matched by its type; recorder and local
 * model errors are then split by their case in two helpers. Both functions work from their
 * arguments alone, and an error of a type not listed still gets a code.
 */
#include "app/dictation/DictationRefusal.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/AudioRecorderError.hpp"
#include "base/async/Task.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "platform/UrlError.hpp"

namespace murla {

namespace {

std::string recorderRefusalReason(const AudioRecorderError& error) {
    switch (error.errorCase()) {
    case AudioRecorderError::Case::microphonePermissionDenied:
        return "microphone_denied";
    case AudioRecorderError::Case::microphoneUnavailable:
        return "no_microphone";
    case AudioRecorderError::Case::microphoneStartFailed:
        return "microphone_failed";
    // Uses the shared constant, so a refusal by the recorder reads the same as one decided with
    // that constant elsewhere.
    case AudioRecorderError::Case::alreadyRecording:
        return std::string(kDictationRefusedBusy);
    // Listed by name instead of under a default, so a compiler that checks enum switches can point
    // out a new case.
    case AudioRecorderError::Case::notRecording:
    case AudioRecorderError::Case::formatCreationFailed:
    case AudioRecorderError::Case::converterCreationFailed:
    case AudioRecorderError::Case::recordingWriteFailed:
    case AudioRecorderError::Case::missingRecordingFile:
        break;
    }
    return "recorder_failed";
}

std::string resourceRefusalReason(const LocalModelResourcePreflightError& error) {
    switch (error.errorCase()) {
    case LocalModelResourcePreflightError::Case::unsupportedHardware:
        return "unsupported_hardware";
    case LocalModelResourcePreflightError::Case::insufficientMemory:
        return "not_enough_memory";
    case LocalModelResourcePreflightError::Case::insufficientDiskSpace:
        return "not_enough_disk_space";
    }
    return "failed";
}

} // namespace

std::string dictationRefusalReason(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so no error is answered before the try.
    if (!error) {
        return "failed";
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const MurlaAppError& appError) {
        // An empty code would leave nothing after "reason=" in the line.
        return appError.code().empty() ? std::string("failed") : appError.code();
    } catch (const AudioRecorderError& recorderError) {
        return recorderRefusalReason(recorderError);
    } catch (const LocalModelResourcePreflightError& resourceError) {
        return resourceRefusalReason(resourceError);
    } catch (const MurlaAPIError&) {
        return "cloud_request_failed";
    } catch (const UrlError&) {
        return "cloud_request_failed";
    } catch (...) {
        return "failed";
    }
}

std::string dictationRefusalLine(ProcessingMode route, std::string_view reason) {
    const std::string_view flow =
        route == ProcessingMode::local ? "local_dictation" : "cloud_dictation";
    return std::string(flow) + " refused reason=" + std::string(reason);
}

} // namespace murla
