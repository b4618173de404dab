/*
 * Turns a refusal case into a fixed message. The texts are string literals, so the returned
 * pointer outlives the exception and this noexcept function has nothing to allocate.
 */
#include "integration/compatibility/RegistryValidationError.hpp"

namespace murla {

const char* RegistryValidationError::what() const noexcept {
    switch (case_) {
    case Case::unknownKey:
        return "compatibility registry: unknown or revoked signing key";
    case Case::invalidSignature:
        return "compatibility registry: invalid signature";
    case Case::invalidSchema:
        return "compatibility registry: invalid schema";
    case Case::unsupportedSchema:
        return "compatibility registry: unsupported schema version";
    case Case::expired:
        return "compatibility registry: expired";
    case Case::futureIssuedAt:
        return "compatibility registry: issued in the future";
    case Case::rollback:
        return "compatibility registry: older than the accepted configuration";
    case Case::clientTooOld:
        return "compatibility registry: application too old";
    case Case::invalidRule:
        return "compatibility registry: invalid rule";
    }
    // Reached only if case_ holds a value outside the enum. With no default label above, compilers
    // can warn when a new case lacks its message.
    return "compatibility registry: invalid";
}

} // namespace murla
