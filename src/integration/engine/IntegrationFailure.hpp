#pragma once

#include "integration/engine/IntegrationVocabulary.hpp"

#include <exception>

namespace murla {

// The engine's refusal: why, and the support level the refusal leaves the surface in. It
// carries no message of its own; what() names the code only.
class IntegrationFailure : public std::exception {
public:
    using Case = IntegrationDiagnosticCode;

    IntegrationFailure(IntegrationDiagnosticCode code, IntegrationSupportLevel supportLevel)
        : code(code), supportLevel(supportLevel) {}

    Case errorCase() const { return code; }
    const char* what() const noexcept override;

    bool operator==(const IntegrationFailure& other) const {
        return code == other.code && supportLevel == other.supportLevel;
    }

    IntegrationDiagnosticCode code;
    IntegrationSupportLevel supportLevel;
};

} // namespace murla
