/*
 * Joins the identity parts into one byte string and hashes it; any change to that layout changes
 * the ids.
 */
#include "core/account/OwnerStorageID.hpp"

#include "base/Crypto.hpp"
#include "base/Unicode.hpp"

namespace murla {

std::string hashedOwnerID(std::string_view nameSpace, std::string_view kind,
                          const std::optional<std::string>& provider, std::string_view subject) {
    const std::string normalisedProvider =
        provider ? unicode::toLower(unicode::trim(*provider)) : "unknown";
    std::string material;
    material.reserve(nameSpace.size() + kind.size() + normalisedProvider.size() + subject.size() +
                     3);
    material += nameSpace;
    // The separator keeps parts from running together: "ab" with "c" differs from "a" with "bc".
    material += '\0';
    material += kind;
    material += '\0';
    material += normalisedProvider;
    material += '\0';
    material += subject;
    return crypto::sha256Hex(material);
}

} // namespace murla
