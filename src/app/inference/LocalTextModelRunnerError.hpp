/*
 * Defines an exception that carries a case, an optional detail and a ready-made message. Callers
 * create it through one named factory per case, which keeps case and detail matched, and handlers
 * can branch on the case or show the message.
 */
#pragma once

// The failures of local text generation. Each message is shown to the user as it stands.
// Cancellation is never one of them: it is CancellationError.

#include <cstdint>
#include <exception>
#include <string>

namespace murla {

class LocalTextModelRunnerError : public std::exception {
public:
    // A new case needs a factory below and a sentence in the message switch.
    enum class Case {
        modelFileMissing,
        modelLoadFailed,
        contextLoadFailed,
        promptTooLong,
        tokenizationFailed,
        decodeFailed,
        logitsUnavailable,
        generationLimitReached,
        residentSlotUnavailable,
    };

    static LocalTextModelRunnerError modelFileMissing(std::string path);
    static LocalTextModelRunnerError modelLoadFailed(std::string modelID);
    static LocalTextModelRunnerError contextLoadFailed(std::string modelID);
    static LocalTextModelRunnerError promptTooLong(std::int64_t promptTokenCount);
    static LocalTextModelRunnerError tokenizationFailed() {
        return {Case::tokenizationFailed, {}, 0};
    }
    static LocalTextModelRunnerError decodeFailed() { return {Case::decodeFailed, {}, 0}; }
    static LocalTextModelRunnerError logitsUnavailable() {
        return {Case::logitsUnavailable, {}, 0};
    }
    static LocalTextModelRunnerError generationLimitReached() {
        return {Case::generationLimitReached, {}, 0};
    }
    static LocalTextModelRunnerError residentSlotUnavailable() {
        return {Case::residentSlotUnavailable, {}, 0};
    }

    Case errorCase() const { return case_; }
    // The path or model id of the cases that carry one.
    const std::string& subject() const { return subject_; }
    // Meaningful for promptTooLong only; the factories of the other cases leave it at 0.
    std::int64_t promptTokenCount() const { return count_; }

    std::string userMessage() const { return message_; }
    // The pointer refers to this object's own string, so it is valid only while the exception
    // lives.
    const char* what() const noexcept override { return message_.c_str(); }

    // The message is left out because it follows entirely from the three compared fields.
    bool operator==(const LocalTextModelRunnerError& other) const {
        return case_ == other.case_ && subject_ == other.subject_ && count_ == other.count_;
    }

private:
    // Private, so code outside the class cannot pair a case with a detail that does not belong to
    // it.
    LocalTextModelRunnerError(Case errorCase, std::string subject, std::int64_t count);

    Case case_;
    std::string subject_;
    std::int64_t count_ = 0;
    // Must stay declared last: its initialiser reads subject_ and count_.
    std::string message_;
};

} // namespace murla
