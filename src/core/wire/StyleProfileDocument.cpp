/*
 * Writes and reads a style profile, the object that the style-profile bodies embed.
 */
#include "core/wire/StyleProfileDocument.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const StyleProfileDocument& document) {
    OrderedJson json = OrderedJson::object();
    json["version"] = document.version;
    putOptional(json, "tone", document.tone);
    json["dictionary"] = jsonTextArray(document.dictionary);
    putOptional(json, "custom_prompt", document.customPrompt);
    return json;
}

// The dictionary must be present even when empty. An absent tone or custom_prompt clears the
// target's old value instead of keeping it.
void fromJson(const JsonReader& reader, StyleProfileDocument& document) {
    document.version = reader.requireInt64("version");
    document.tone = reader.optionalText("tone");
    document.dictionary = reader.requireTextArray("dictionary");
    document.customPrompt = reader.optionalText("custom_prompt");
}

} // namespace murla
