#include "core/wire/StyleProfileDocument.hpp"

#include "core/wire/WireCoding.hpp"

namespace murla {

OrderedJson toJson(const StyleProfileDocument& document) {
    OrderedJson json = OrderedJson::object();
    json["version"] = document.version;
    wire::putOptional(json, "tone", document.tone);
    json["dictionary"] = jsonTextArray(document.dictionary);
    wire::putOptional(json, "custom_prompt", document.customPrompt);
    return json;
}

void fromJson(const JsonReader& reader, StyleProfileDocument& document) {
    document.version = reader.requireInt64("version");
    document.tone = reader.optionalText("tone");
    document.dictionary = reader.requireTextArray("dictionary");
    document.customPrompt = reader.optionalText("custom_prompt");
}

} // namespace murla
