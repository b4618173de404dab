#include "integration/engine/IntegrationFailure.hpp"

namespace murla {

const char* IntegrationFailure::what() const noexcept {
    // Raw values are string literals, so the pointer outlives the failure.
    return rawValue(code).data();
}

} // namespace murla
