#pragma once

// The vocabulary of a writing action: what is asked for, where it runs, and the request record
// that travels to the prompt builders and, under "action", to the cloud rewrite endpoint. These
// records keep camelCase keys even where a snake_case wire record embeds them.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/WritingActionInputOrigin.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

enum class WritingActionKind { edit, native, translate };

template <> struct EnumTable<WritingActionKind> {
    static constexpr std::array entries{
        EnumEntry{WritingActionKind::edit, "edit"},
        EnumEntry{WritingActionKind::native, "native"},
        EnumEntry{WritingActionKind::translate, "translate"},
    };
};

// "Fix", "Native", "Translate".
std::string_view displayName(WritingActionKind kind);

// JSON goes through these two rather than the generic enum helpers: older versions stored the
// Native action as "rewrite", which decoding still accepts (settings parsing through parseEnum
// does not). Decode with reader.require<WritingActionKind>(key).
OrderedJson toJson(WritingActionKind kind);
void fromJson(const JsonReader& reader, WritingActionKind& kind);

enum class ModelExecutionPolicy { automatic, local, cloud };

template <> struct EnumTable<ModelExecutionPolicy> {
    static constexpr std::array entries{
        EnumEntry{ModelExecutionPolicy::automatic, "automatic"},
        EnumEntry{ModelExecutionPolicy::local, "local"},
        EnumEntry{ModelExecutionPolicy::cloud, "cloud"},
    };
};

// "Auto", "Local", "Cloud".
std::string_view displayName(ModelExecutionPolicy policy);

struct TranslationDirection {
    Text sourceLanguageName;
    Text sourceLanguageCode;
    Text targetLanguageName;
    Text targetLanguageCode;

    bool operator==(const TranslationDirection&) const = default;
};

// The two languages Translate works between. Names and codes are kept exactly as given.
struct TranslationLanguagePair {
    Text firstLanguageName;
    Text firstLanguageCode;
    Text secondLanguageName;
    Text secondLanguageCode;

    static constexpr std::string_view defaultFirstLanguageName = "English";
    static constexpr std::string_view defaultFirstLanguageCode = "en";
    static constexpr std::string_view defaultSecondLanguageName = "Spanish";
    static constexpr std::string_view defaultSecondLanguageCode = "es";
    // The default of earlier versions; a stored pair still equal to it is replaced at start.
    static constexpr std::string_view legacyDefaultFirstLanguageName = "Russian";
    static constexpr std::string_view legacyDefaultFirstLanguageCode = "ru";
    static constexpr std::string_view legacyDefaultSecondLanguageName = "English";
    static constexpr std::string_view legacyDefaultSecondLanguageCode = "en";

    static TranslationLanguagePair defaultPair();
    static TranslationLanguagePair legacyDefaultPair();

    // The paragraph both prompt builders put in front of a translation. Without a direction it
    // asks the model to detect the source language itself.
    std::string
    instruction(const std::optional<TranslationDirection>& direction = std::nullopt) const;

    bool operator==(const TranslationLanguagePair&) const = default;
};

// One writing action as asked for. It applies no defaults: a Translate request without a pair
// is valid, and the consumers fill in the default pair.
struct WritingActionRequest {
    WritingActionKind kind = WritingActionKind::edit;
    std::optional<TranslationLanguagePair> translationPair;
    std::optional<TranslationDirection> translationDirection;
    // Present only when the text is a dictation transcript.
    std::optional<WritingActionInputOrigin> inputOrigin;

    bool operator==(const WritingActionRequest&) const = default;
};

OrderedJson toJson(const TranslationDirection& direction);
void fromJson(const JsonReader& reader, TranslationDirection& direction);
OrderedJson toJson(const TranslationLanguagePair& pair);
void fromJson(const JsonReader& reader, TranslationLanguagePair& pair);
OrderedJson toJson(const WritingActionRequest& request);
void fromJson(const JsonReader& reader, WritingActionRequest& request);

} // namespace murla
