/*
 * Turns writing-action values into display labels, prompt text and JSON, and reads the JSON back.
 * A request is encoded by composing the converters of its parts, so the kind, the language pair
 * and the direction each keep one JSON form wherever they are embedded. The prompt paragraph is
 * assembled from a language pair and, if one is supplied, an already detected direction.
 */
#include "core/vocabulary/WritingAction.hpp"

#include "base/Json.hpp"

namespace murla {

// The label is separate from the stored raw value: edit is shown as "Fix" but encoded as "edit",
// so labels must not be written to JSON or parsed back.
std::string_view displayName(WritingActionKind kind) {
    switch (kind) {
    case WritingActionKind::edit:
        return "Fix";
    case WritingActionKind::native:
        return "Native";
    case WritingActionKind::translate:
        return "Translate";
    }
    // Reached only by a value outside the enumerators, for which the label is empty. With no
    // default case in the switch, compilers can warn when a new enumerator lacks a label.
    return {};
}

OrderedJson toJson(WritingActionKind kind) {
    return jsonEnum(kind);
}

// Decoding is wider than encoding: "rewrite" and "native" both become native, and toJson then
// writes "native", so saving a decoded record moves it to the current spelling.
void fromJson(const JsonReader& reader, WritingActionKind& kind) {
    const std::string raw = reader.asString();
    // Needs its own branch because the enum table has no "rewrite" entry, so parseEnum would not
    // match it.
    if (raw == "rewrite") {
        kind = WritingActionKind::native;
        return;
    }
    if (auto parsed = parseEnum<WritingActionKind>(raw)) {
        kind = *parsed;
        return;
    }
    reader.fail("Unknown writing action: " + raw);
}

std::string_view displayName(ModelExecutionPolicy policy) {
    switch (policy) {
    case ModelExecutionPolicy::automatic:
        return "Auto";
    case ModelExecutionPolicy::local:
        return "Local";
    case ModelExecutionPolicy::cloud:
        return "Cloud";
    }
    return {};
}

TranslationLanguagePair TranslationLanguagePair::defaultPair() {
    return {Text(defaultFirstLanguageName), Text(defaultFirstLanguageCode),
            Text(defaultSecondLanguageName), Text(defaultSecondLanguageCode)};
}

TranslationLanguagePair TranslationLanguagePair::legacyDefaultPair() {
    return {Text(legacyDefaultFirstLanguageName), Text(legacyDefaultFirstLanguageCode),
            Text(legacyDefaultSecondLanguageName), Text(legacyDefaultSecondLanguageCode)};
}

// Builds one paragraph in three parts: the pair, then either the known direction or detection
// rules, then a closing demand for translated output. Every appended piece starts with a space
// because the pieces are joined without separators.
std::string
TranslationLanguagePair::instruction(const std::optional<TranslationDirection>& direction) const {
    const std::string& first = firstLanguageName.str();
    const std::string& second = secondLanguageName.str();
    std::string text = "Translate between " + first + " (" + firstLanguageCode.str() + ") and " +
                       second + " (" + secondLanguageCode.str() + ").";
    // The names and codes in this branch come from the direction itself and are not compared with
    // the pair, so the caller must pass a direction that belongs to this pair.
    if (direction) {
        const std::string& target = direction->targetLanguageName.str();
        text += " Detected " + direction->sourceLanguageName.str() + " (" +
                direction->sourceLanguageCode.str() + ") as the source language and " + target +
                " (" + direction->targetLanguageCode.str() +
                ") as the target language. Use this direction unless the selected text is "
                "unmistakably already " +
                target + "; for short or ambiguous text, trust this detected direction.";
    } else {
        // The order of the pair matters here, since the second language is also the fallback. With
        // the default pair, English becomes Spanish, Spanish becomes English, and French or
        // ambiguous text becomes Spanish.
        text += " First detect whether the selected text is primarily " + first + " or " + second +
                ". If it is primarily " + first + ", translate it to " + second +
                ". If it is primarily " + second + ", translate it to " + first +
                ". If the language is ambiguous or different, translate it to " + second + ".";
    }
    // Appended after both branches, so the demand for the target language holds whether or not a
    // direction was detected.
    text += " This is a translation-only action: output must be in the target language, not the "
            "source language.";
    text += " Do not merely edit, paraphrase, or leave the text in the same language.";
    return text;
}

OrderedJson toJson(const TranslationDirection& direction) {
    OrderedJson json = OrderedJson::object();
    json["sourceLanguageName"] = direction.sourceLanguageName.str();
    json["sourceLanguageCode"] = direction.sourceLanguageCode.str();
    json["targetLanguageName"] = direction.targetLanguageName.str();
    json["targetLanguageCode"] = direction.targetLanguageCode.str();
    return json;
}

void fromJson(const JsonReader& reader, TranslationDirection& direction) {
    direction.sourceLanguageName = reader.requireText("sourceLanguageName");
    direction.sourceLanguageCode = reader.requireText("sourceLanguageCode");
    direction.targetLanguageName = reader.requireText("targetLanguageName");
    direction.targetLanguageCode = reader.requireText("targetLanguageCode");
}

OrderedJson toJson(const TranslationLanguagePair& pair) {
    OrderedJson json = OrderedJson::object();
    json["firstLanguageName"] = pair.firstLanguageName.str();
    json["firstLanguageCode"] = pair.firstLanguageCode.str();
    json["secondLanguageName"] = pair.secondLanguageName.str();
    json["secondLanguageCode"] = pair.secondLanguageCode.str();
    return json;
}

void fromJson(const JsonReader& reader, TranslationLanguagePair& pair) {
    pair.firstLanguageName = reader.requireText("firstLanguageName");
    pair.firstLanguageCode = reader.requireText("firstLanguageCode");
    pair.secondLanguageName = reader.requireText("secondLanguageName");
    pair.secondLanguageCode = reader.requireText("secondLanguageCode");
}

// Absent optionals leave their key out altogether instead of writing null, so a plain edit request
// encodes as just {"kind": "edit"}.
OrderedJson toJson(const WritingActionRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["kind"] = toJson(request.kind);
    if (request.translationPair) {
        json["translationPair"] = toJson(*request.translationPair);
    }
    if (request.translationDirection) {
        json["translationDirection"] = toJson(*request.translationDirection);
    }
    if (request.inputOrigin) {
        json["inputOrigin"] = jsonEnum(*request.inputOrigin);
    }
    return json;
}

void fromJson(const JsonReader& reader, WritingActionRequest& request) {
    // Goes through the fromJson overload for the kind, which is what lets a request stored with
    // "rewrite" still decode. A generic enum read would lose that.
    request.kind = reader.require<WritingActionKind>("kind");
    request.translationPair = reader.optional<TranslationLanguagePair>("translationPair");
    request.translationDirection = reader.optional<TranslationDirection>("translationDirection");
    request.inputOrigin = reader.optionalEnum<WritingActionInputOrigin>("inputOrigin");
}

} // namespace murla
