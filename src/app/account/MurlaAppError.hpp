#pragma once

// Errors of the application layer that reach the user as they are.

#include <exception>
#include <string>

namespace murla {

class MurlaAppError : public std::exception {
public:
    enum class Case { userFacing, invalidAPIURL, missingCloudAccount };

    static MurlaAppError userFacing(std::string message) {
        return MurlaAppError(Case::userFacing, std::move(message));
    }
    static MurlaAppError invalidAPIURL() {
        return MurlaAppError(Case::invalidAPIURL, "API URL is invalid.");
    }
    static MurlaAppError missingCloudAccount() {
        return MurlaAppError(Case::missingCloudAccount, "Sign in to Murla before cloud dictation.");
    }

    Case errorCase() const { return case_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const MurlaAppError& other) const {
        return case_ == other.case_ && message_ == other.message_;
    }

private:
    MurlaAppError(Case errorCase, std::string message)
        : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

} // namespace murla
