#include "core/wire/StyleProfileDocument.hpp"

namespace murla {

OrderedJson toJson(const StyleProfileDocument& document) {
    OrderedJson json = OrderedJson::object();
    json["version"] = document.version;
    if (document.tone) {
        json["tone"] = document.tone->str();
    }
    json["dictionary"] = jsonTextArray(document.dictionary);
    if (document.customPrompt) {
        json["custom_prompt"] = document.customPrompt->str();
    }
    return json;
}

void fromJson(const JsonReader& reader, StyleProfileDocument& document) {
    document.version = reader.requireInt64("version");
    document.tone = reader.optionalText("tone");
    document.dictionary = reader.requireTextArray("dictionary");
    document.customPrompt = reader.optionalText("custom_prompt");
}

} // namespace murla
