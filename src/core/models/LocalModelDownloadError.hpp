/*
 * Carries the HTTP status of a refused download together with a ready-made message; status 404
 * gives "Model download failed with HTTP 404."
 */
#pragma once

#include <exception>
#include <string>

namespace murla {

// The server answered a model download with a status outside 200-299.
class LocalModelDownloadError : public std::exception {
public:
    enum class Case { httpStatus };

    static LocalModelDownloadError httpStatus(int statusCode) {
        return LocalModelDownloadError(statusCode);
    }

    Case errorCase() const { return Case::httpStatus; }
    int statusCode() const { return statusCode_; }
    std::string userMessage() const { return message_; }
    // The pointer refers to message_ and is valid only while this exception object lives; building
    // the text in the constructor lets this stay noexcept.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    explicit LocalModelDownloadError(int statusCode)
        : statusCode_(statusCode),
          message_("Model download failed with HTTP " + std::to_string(statusCode) + ".") {}

    int statusCode_;
    std::string message_;
};

} // namespace murla
