#pragma once

// The failures the API client detects itself: a status the operation does not accept, a body
// that does not decode, a path that does not form a URL against the base URL (or a base URL that
// is not https outside this machine), and a peer that did not answer in HTTP. Transport failures
// are not wrapped: they reach the caller as UrlError.
//
// A refused status keeps only the server's problem code and message, re-serialised in a fixed
// compact form ({"error":{"code":…,"message":…}}, either member omitted when the server did not
// send it as a non-empty string), never anything else the server sent.

#include <exception>
#include <optional>
#include <string>

namespace murla {

class MurlaAPIError : public std::exception {
public:
    enum class Case { httpStatus, decodingFailed, invalidURL, invalidResponse };

    // `message` is the stored problem form (possibly empty); `retryAfterSeconds` absent when the
    // header was missing or unreadable.
    static MurlaAPIError httpStatus(int statusCode, std::string message,
                                    std::optional<double> retryAfterSeconds = std::nullopt);
    static MurlaAPIError decodingFailed(std::string description);
    static MurlaAPIError invalidURL();
    static MurlaAPIError invalidResponse();

    Case errorCase() const { return case_; }
    // The stored problem form of httpStatus, the decoder's description of decodingFailed.
    const std::string& message() const { return message_; }

    std::optional<int> httpStatusCode() const;
    std::optional<double> retryAfterSeconds() const;
    // The server's problem code, trimmed; present but empty when the code was only blanks.
    std::optional<std::string> problemCode() const;
    bool isAuthenticationChallenge() const;
    // After a failed token refresh: the stored session is dead and must be dropped.
    bool isTerminalRefreshFailure() const;

    // The user-facing description.
    std::string errorDescription() const;
    std::string userMessage() const { return errorDescription(); }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case and equal values; an absent Retry-After never equals 0.
    bool operator==(const MurlaAPIError& other) const;

private:
    MurlaAPIError(Case errorCase, int statusCode, std::string message,
                  std::optional<double> retryAfterSeconds);

    Case case_;
    int statusCode_ = 0;
    std::string message_;
    std::optional<double> retryAfterSeconds_;
    std::string description_;
};

} // namespace murla
