/*
 * Writes and reads a style profile patch; applying it to a profile is left to the caller.
 */
#include "core/wire/StyleProfilePatch.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const StyleProfilePatch& patch) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "custom_prompt_append", patch.customPromptAppend);
    json["dictionary_additions"] = jsonTextArray(patch.dictionaryAdditions);
    return json;
}

// An absent append text means no change to the prompt, while the additions array is required even
// when empty.
void fromJson(const JsonReader& reader, StyleProfilePatch& patch) {
    patch.customPromptAppend = reader.optionalText("custom_prompt_append");
    patch.dictionaryAdditions = reader.requireTextArray("dictionary_additions");
}

} // namespace murla
