#pragma once

#include "base/JsonFwd.hpp"

#include <array>
#include <string_view>

namespace murla {

// The key-level schema of a registry document: no key outside the registry's own, at the top
// level or in a rule, so that a signed payload cannot smuggle fields a later reader might trust.
struct RegistrySchemaGuard {
    static constexpr std::array<std::string_view, 6> allowedTopLevelKeys{
        "schemaVersion", "configVersion", "issuedAt", "expiresAt", "minimumMurlaVersion", "rules"};
    static constexpr std::array<std::string_view, 15> allowedRuleKeys{"id",
                                                                      "bundleIdentifier",
                                                                      "minimumAppVersion",
                                                                      "maximumAppVersion",
                                                                      "minimumOSVersion",
                                                                      "maximumOSVersion",
                                                                      "surfaceCategory",
                                                                      "contentClass",
                                                                      "adapterID",
                                                                      "captureStrategy",
                                                                      "mutationStrategy",
                                                                      "maximumSupportLevel",
                                                                      "enabled",
                                                                      "rolloutPercent",
                                                                      "reasonCode"};

    // Text that is not an object or an array throws the parser's DecodingError; a document that
    // breaks the schema throws RegistryValidationError (invalidSchema).
    void validate(std::string_view payload) const;
    // The same checks over an already parsed document.
    void validateDocument(const OrderedJson& document) const;
};

} // namespace murla
