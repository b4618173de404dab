#pragma once

#include <exception>
#include <string>

namespace murla {

// The model store's own failures. File-system and manifest decoding errors are not wrapped: they
// reach the caller as std::system_error and DecodingError.
class LocalModelStoreError : public std::exception {
public:
    enum class Case {
        checksumMismatch,
        invalidModelID,  // an id, version or role the store will not turn into a path
        unsafeModelPath, // not of the required form, or not inside the models folder
    };

    // `expected` lower-cased by the caller; `actual` as computed (lower case).
    static LocalModelStoreError checksumMismatch(std::string expected, std::string actual);
    static LocalModelStoreError invalidModelID() {
        return LocalModelStoreError(Case::invalidModelID);
    }
    static LocalModelStoreError unsafeModelPath() {
        return LocalModelStoreError(Case::unsafeModelPath);
    }

    Case errorCase() const { return case_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }

    std::string userMessage() const;
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const LocalModelStoreError& other) const {
        return case_ == other.case_ && expected_ == other.expected_ && actual_ == other.actual_;
    }

private:
    explicit LocalModelStoreError(Case errorCase, std::string expected = {},
                                  std::string actual = {});

    Case case_;
    std::string expected_;
    std::string actual_;
    std::string message_;
};

} // namespace murla
