#pragma once

// A change to apply to a style profile: text to append to its custom prompt and terms to add to
// its dictionary.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <optional>
#include <vector>

namespace murla {

struct StyleProfilePatch {
    std::optional<Text> customPromptAppend;
    // In order; empty when there is nothing to add, and still written then.
    std::vector<Text> dictionaryAdditions;

    bool operator==(const StyleProfilePatch&) const = default;
};

OrderedJson toJson(const StyleProfilePatch& patch);
void fromJson(const JsonReader& reader, StyleProfilePatch& patch);

} // namespace murla
