#pragma once

// The style profile: tone, dictionary terms and a custom prompt. It is the one form of a style
// profile everywhere, and it keeps its own snake_case keys also inside camelCase local documents.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

struct StyleProfileDocument {
    // Documents the application builds itself are always version 1; any integer decodes.
    std::int64_t version = 1;
    std::optional<Text> tone;
    std::vector<Text> dictionary;
    std::optional<Text> customPrompt;

    bool operator==(const StyleProfileDocument&) const = default;
};

OrderedJson toJson(const StyleProfileDocument& document);
void fromJson(const JsonReader& reader, StyleProfileDocument& document);

} // namespace murla
