#pragma once

// A suggested change of a style profile: a short note for the user and the patch itself. The
// server answers style feedback with one, and the device builds one locally from the user's own
// feedback text.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/StyleProfilePatch.hpp"

namespace murla {

struct StyleFeedbackSuggestion {
    Text styleNote;
    StyleProfilePatch profilePatch;

    bool operator==(const StyleFeedbackSuggestion&) const = default;
};

OrderedJson toJson(const StyleFeedbackSuggestion& suggestion);
void fromJson(const JsonReader& reader, StyleFeedbackSuggestion& suggestion);

} // namespace murla
