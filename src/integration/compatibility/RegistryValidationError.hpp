#pragma once

#include <exception>

namespace murla {

// Why a signed compatibility registry was refused. Bare cases: the case is the whole report, so
// nothing of the payload can leak through an error.
class RegistryValidationError : public std::exception {
public:
    enum class Case {
        unknownKey,
        invalidSignature,
        invalidSchema,
        unsupportedSchema,
        expired,
        futureIssuedAt,
        rollback,
        clientTooOld,
        invalidRule,
    };

    explicit RegistryValidationError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const RegistryValidationError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace murla
