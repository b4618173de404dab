/*
 * Answers a handle's identity by reference, from a lasting empty string when null.
 */
#include "platform/Accessibility.hpp"

namespace murla {

const std::string& AccessibleElement::identity() const {
    static const std::string none;
    return backing_ ? backing_->identity() : none;
}

} // namespace murla
