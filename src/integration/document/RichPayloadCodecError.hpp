#pragma once

#include <exception>

namespace murla {

// Failures of the attributed-string payload codec and its readers. Bare cases: payload content
// never reaches an error text.
class RichPayloadCodecError : public std::exception {
public:
    enum class Case {
        unsupportedContentClass,
        malformedPayload,
        protectedObjectWouldBeLost,
        structuralEditUnsupported,
        sourceInvariantMismatch,
        runMappingUnavailable,
        encodedPayloadInvalid,
    };

    explicit RichPayloadCodecError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const RichPayloadCodecError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace murla
