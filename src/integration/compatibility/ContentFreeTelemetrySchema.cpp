/*
 * Checks the top-level keys of a telemetry object against a fixed list of names and throws at the
 * first key outside it. Every stray key is refused; the word list only decides which of two errors
 * names it.
 */
#include "integration/compatibility/ContentFreeTelemetrySchema.hpp"

#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <algorithm>

namespace murla {

const char* ContentFreeSchemaError::what() const noexcept {
    switch (case_) {
    case Case::forbiddenField:
        return "telemetry: a field that may carry content";
    case Case::unknownField:
        return "telemetry: an unknown field";
    case Case::invalidPayload:
        return "telemetry: not a JSON object";
    }
    return "telemetry: refused";
}

void ContentFreeTelemetrySchema::validateRawJSONObject(std::string_view data) const {
    const OrderedJson document = parseJsonObjectOrArray(data);
    if (!document.is_object()) {
        throw ContentFreeSchemaError::invalidPayload();
    }
    for (const auto& item : document.items()) {
        const std::string& key = item.key();
        // The exact, case-sensitive match has to come first: the permitted contentClass
        // lower-cases to contentclass, which holds the word content and would otherwise be refused
        // as forbidden.
        if (std::find(allowedFields_.begin(), allowedFields_.end(), key) != allowedFields_.end()) {
            continue;
        }
        const std::string lowered = unicode::toLower(key);
        const bool forbidden = std::any_of(
            forbiddenTokens_.begin(), forbiddenTokens_.end(),
            [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
        throw forbidden ? ContentFreeSchemaError::forbiddenField(key)
                        : ContentFreeSchemaError::unknownField(key);
    }
}

} // namespace murla
