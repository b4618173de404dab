#pragma once

// Errors of the application layer that reach the user as they are. A message may carry a short
// code ("no_speech_model") that log lines name the failure by; the message itself never reaches
// a log.

#include <exception>
#include <string>

namespace murla {

class MurlaAppError : public std::exception {
public:
    enum class Case { userFacing, invalidAPIURL, missingCloudAccount };

    static MurlaAppError userFacing(std::string message, std::string code = {}) {
        return MurlaAppError(Case::userFacing, std::move(message), std::move(code));
    }
    static MurlaAppError invalidAPIURL() {
        return MurlaAppError(Case::invalidAPIURL, "API URL is invalid.", "invalid_api_url");
    }
    static MurlaAppError missingCloudAccount() {
        return MurlaAppError(Case::missingCloudAccount, "Sign in to Murla before cloud dictation.",
                             "signed_out");
    }

    Case errorCase() const { return case_; }
    std::string userMessage() const { return message_; }
    // Empty when the message was given none.
    const std::string& code() const { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const MurlaAppError& other) const {
        return case_ == other.case_ && message_ == other.message_;
    }

private:
    MurlaAppError(Case errorCase, std::string message, std::string code)
        : case_(errorCase), message_(std::move(message)), code_(std::move(code)) {}

    Case case_;
    std::string message_;
    std::string code_;
};

} // namespace murla
