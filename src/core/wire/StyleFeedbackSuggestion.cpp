/*
 * Writes and reads a style suggestion, leaving the nested patch to the StyleProfilePatch
 * overloads.
 */
#include "core/wire/StyleFeedbackSuggestion.hpp"

#include "base/Json.hpp"

namespace murla {

OrderedJson toJson(const StyleFeedbackSuggestion& suggestion) {
    OrderedJson json = OrderedJson::object();
    json["style_note"] = suggestion.styleNote.str();
    json["profile_patch"] = toJson(suggestion.profilePatch);
    return json;
}

// Both keys are required, so a suggestion that only carries a note still needs a patch object.
void fromJson(const JsonReader& reader, StyleFeedbackSuggestion& suggestion) {
    suggestion.styleNote = reader.requireText("style_note");
    suggestion.profilePatch = reader.require<StyleProfilePatch>("profile_patch");
}

} // namespace murla
