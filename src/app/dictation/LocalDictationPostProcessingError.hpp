#pragma once

// The local polish of a dictation answered with nothing usable (only white space). The route
// keeps the raw transcript instead and offers Retry processing.

#include <exception>
#include <string>

namespace murla {

class LocalDictationPostProcessingError : public std::exception {
public:
    enum class Case { emptyResult };

    static LocalDictationPostProcessingError emptyResult() {
        return LocalDictationPostProcessingError(Case::emptyResult);
    }

    Case errorCase() const { return case_; }
    std::string userMessage() const { return what(); }
    const char* what() const noexcept override {
        return "Local dictation post-processing returned no usable text.";
    }

    bool operator==(const LocalDictationPostProcessingError&) const = default;

private:
    explicit LocalDictationPostProcessingError(Case errorCase) : case_(errorCase) {}

    Case case_;
};

} // namespace murla
