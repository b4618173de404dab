/*
 * Builds the API client's error values and derives from them the user's text and the answers
 * callers act on. The problem code, the verdict on a failed refresh and the description are read
 * back from the stored message by a lenient parse, so malformed text yields no code instead of a
 * second exception. The constructor computes the description once, which lets what() return stored
 * text. Failures other than a refused status carry status 0, which the accessors hide.
 */
#include "core/api/MurlaAPIError.hpp"

#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <utility>

namespace murla {

namespace {

// The "error" object of a problem body, or null when the text is not one.
const OrderedJson* problemObject(const OrderedJson& document) {
    if (!document.is_object()) {
        return nullptr;
    }
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) {
        return nullptr;
    }
    // The pointer refers into document, so callers keep the parsed document in a named local for
    // as long as they use it.
    return &*error;
}

// Null for anything that is not JSON (the depth limit of parseJson included).
OrderedJson parseLeniently(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const DecodingError&) {
        // A null document is not an object, so problemObject turns it down without a separate
        // check.
        return nullptr;
    }
}

std::optional<std::string> nonEmptyString(const OrderedJson& object, const char* key) {
    const auto member = object.find(key);
    if (member != object.end() && member->is_string() &&
        !member->get_ref<const std::string&>().empty()) {
        return member->get<std::string>();
    }
    return std::nullopt;
}

// Prefers the message, then the code: {"error":{"code":"quota"}} reads as "quota". Text that is
// not a problem body is returned trimmed.
std::string readableProblemMessage(const std::string& message) {
    const OrderedJson document = parseLeniently(message);
    if (const OrderedJson* error = problemObject(document)) {
        if (auto text = nonEmptyString(*error, "message")) {
            return *text;
        }
        if (auto code = nonEmptyString(*error, "code")) {
            return *code;
        }
        // Empty rather than raw JSON; errorDescription then ends after the status, as in "The
        // server returned HTTP 404."
        return {};
    }
    return unicode::trim(message);
}

} // namespace

MurlaAPIError::MurlaAPIError(Case errorCase, int statusCode, std::string message,
                             std::optional<double> retryAfterSeconds)
    : case_(errorCase), statusCode_(statusCode), message_(std::move(message)),
      retryAfterSeconds_(retryAfterSeconds) {
    // Runs in the body because errorDescription reads the members initialised above.
    description_ = errorDescription();
}

MurlaAPIError MurlaAPIError::httpStatus(int statusCode, std::string message,
                                        std::optional<double> retryAfterSeconds) {
    return MurlaAPIError(Case::httpStatus, statusCode, std::move(message), retryAfterSeconds);
}

MurlaAPIError MurlaAPIError::decodingFailed(std::string description) {
    return MurlaAPIError(Case::decodingFailed, 0, std::move(description), std::nullopt);
}

MurlaAPIError MurlaAPIError::invalidURL() {
    return MurlaAPIError(Case::invalidURL, 0, {}, std::nullopt);
}

MurlaAPIError MurlaAPIError::invalidResponse() {
    return MurlaAPIError(Case::invalidResponse, 0, {}, std::nullopt);
}

std::optional<int> MurlaAPIError::httpStatusCode() const {
    if (case_ != Case::httpStatus) {
        return std::nullopt;
    }
    return statusCode_;
}

std::optional<double> MurlaAPIError::retryAfterSeconds() const {
    if (case_ != Case::httpStatus) {
        return std::nullopt;
    }
    return retryAfterSeconds_;
}

std::optional<std::string> MurlaAPIError::problemCode() const {
    if (case_ != Case::httpStatus) {
        return std::nullopt;
    }
    const OrderedJson document = parseLeniently(message_);
    const OrderedJson* error = problemObject(document);
    if (error == nullptr) {
        return std::nullopt;
    }
    const auto code = error->find("code");
    // Unlike nonEmptyString, this lets a blank code through, which isTerminalRefreshFailure tells
    // apart from an absent one.
    if (code == error->end() || !code->is_string()) {
        return std::nullopt;
    }
    return unicode::trim(code->get_ref<const std::string&>());
}

bool MurlaAPIError::isAuthenticationChallenge() const {
    return case_ == Case::httpStatus && statusCode_ == 401;
}

bool MurlaAPIError::isTerminalRefreshFailure() const {
    if (!isAuthenticationChallenge()) {
        return false;
    }
    const auto code = problemCode();
    // A 401 without a code is terminal too. Any other code, a blank one included, keeps the
    // session.
    return !code || *code == "invalid_refresh_token" || *code == "refresh_token_reused" ||
           *code == "clerk_refresh_account_gone";
}

std::string MurlaAPIError::errorDescription() const {
    switch (case_) {
    case Case::httpStatus: {
        // An absent code compares unequal, so a 503 without this code gets the general text below.
        if (statusCode_ >= 500 && statusCode_ <= 599 &&
            problemCode() == std::optional<std::string>("rewrite_provider_failed")) {
            return "Cloud is currently unavailable. Try again later or switch to Local mode.";
        }
        const std::string readable = readableProblemMessage(message_);
        const std::string prefix = "The server returned HTTP " + std::to_string(statusCode_);
        return readable.empty() ? prefix + "." : prefix + ": " + readable;
    }
    case Case::decodingFailed:
        return "Could not read the server response: " + message_;
    case Case::invalidURL:
        return "API URL is invalid.";
    case Case::invalidResponse:
        return "The server returned an invalid response.";
    }
    return {};
}

bool MurlaAPIError::operator==(const MurlaAPIError& other) const {
    // description_ is left out because it is derived from the compared members.
    return case_ == other.case_ && statusCode_ == other.statusCode_ && message_ == other.message_ &&
           retryAfterSeconds_ == other.retryAfterSeconds_;
}

} // namespace murla
