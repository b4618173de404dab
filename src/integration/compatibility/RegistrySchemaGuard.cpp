/*
 * Refuses a registry document whose keys or basic shape fall outside the fixed lists, before its
 * values are decoded. Apart from rules, a missing key passes here, as does a value of the wrong
 * type; those are left to the decoder.
 */
#include "integration/compatibility/RegistrySchemaGuard.hpp"

#include "base/Json.hpp"
#include "integration/compatibility/RegistryValidationError.hpp"

#include <algorithm>

namespace murla {

namespace {

// Looks for surplus keys only, so an empty object passes.
template <std::size_t N>
bool keysWithin(const OrderedJson& object, const std::array<std::string_view, N>& allowed) {
    for (const auto& item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            return false;
        }
    }
    return true;
}

} // namespace

void RegistrySchemaGuard::validate(std::string_view payload) const {
    validateDocument(parseJsonObjectOrArray(payload));
}

void RegistrySchemaGuard::validateDocument(const OrderedJson& document) const {
    const auto fail = [] {
        throw RegistryValidationError(RegistryValidationError::Case::invalidSchema);
    };
    if (!document.is_object() || !keysWithin(document, allowedTopLevelKeys)) {
        fail();
    }
    const auto rules = document.find("rules");
    // The end test must come first, since an absent key leaves nothing to dereference.
    if (rules == document.end() || !rules->is_array()) {
        fail();
    }
    for (const auto& rule : *rules) {
        if (!rule.is_object() || !keysWithin(rule, allowedRuleKeys)) {
            fail();
        }
    }
}

} // namespace murla
