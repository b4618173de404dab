/*
 * Turns each failure case of the payload codec into a fixed string literal, so what() allocates
 * nothing and its pointer stays valid after the exception object is gone.
 */
#include "integration/document/RichPayloadCodecError.hpp"

namespace murla {

const char* RichPayloadCodecError::what() const noexcept {
    switch (case_) {
    case Case::unsupportedContentClass:
        return "rich payload: unsupported content class";
    case Case::malformedPayload:
        return "rich payload: malformed payload";
    case Case::protectedObjectWouldBeLost:
        return "rich payload: an attachment would be lost";
    case Case::structuralEditUnsupported:
        return "rich payload: structural edits are not supported";
    case Case::sourceInvariantMismatch:
        return "rich payload: structural invariant mismatch";
    case Case::runMappingUnavailable:
        return "rich payload: run mapping unavailable";
    case Case::encodedPayloadInvalid:
        return "rich payload: encoded payload invalid";
    }
    // Reached when case_ holds a value outside the enumerators; without a default label, compilers
    // can warn about a new case that lacks a message.
    return "rich payload: error";
}

} // namespace murla
