/*
 * Gives each failure case of the rich document model a fixed English message. The texts are
 * literals, so what() allocates nothing and the pointer it returns stays valid after the error
 * object is gone.
 */
#include "integration/document/RichDocumentError.hpp"

namespace murla {

const char* RichDocumentError::what() const noexcept {
    switch (case_) {
    case Case::duplicateIdentifier:
        return "rich document: duplicate identifier";
    case Case::invalidListMetadata:
        return "rich document: list item without a depth";
    case Case::editableProtectedObject:
        return "rich document: editable protected object";
    case Case::sourceInvariantMismatch:
        return "rich document: structural invariant mismatch";
    case Case::runNotFound:
        return "rich document: run not found";
    case Case::protectedRun:
        return "rich document: protected run";
    case Case::invalidUTF16Range:
        return "rich document: invalid UTF-16 range";
    case Case::overlappingOperations:
        return "rich document: overlapping operations";
    case Case::structuralEditsNotAllowed:
        return "rich document: structural edits not allowed";
    case Case::invalidStructuralOperation:
        return "rich document: invalid structural operation";
    }
    // Reached only when case_ holds a value outside the cases above; the switch has no default,
    // which lets a compiler warn about a newly added case.
    return "rich document: error";
}

} // namespace murla
