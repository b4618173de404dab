#pragma once

#include <exception>

namespace murla {

// Failures of the rich document model and its edit-script executor. Bare cases: nothing of the
// document's content is carried, so an error can be logged or shown without leaking a selection.
class RichDocumentError : public std::exception {
public:
    enum class Case {
        duplicateIdentifier,
        invalidListMetadata,
        editableProtectedObject,
        sourceInvariantMismatch,
        runNotFound,
        protectedRun,
        invalidUTF16Range,
        overlappingOperations,
        structuralEditsNotAllowed,
        invalidStructuralOperation,
    };

    explicit RichDocumentError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const RichDocumentError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace murla
