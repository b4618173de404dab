#pragma once

// Style presets: the six built-in launch presets, the text normalisers every style record and
// prompt builder passes its texts through, and guided drafts from which a user composes a preset.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// White space means the Unicode White_Space set (line breaks included); lengths and cuts count
// user-perceived characters. Every normaliser is idempotent: a cut that lands on a blank is
// trimmed, so normalising a normalised text changes nothing.
struct StylePresetTextNormalizer {
    static constexpr std::size_t maximumNameCharacters = 60;
    static constexpr std::size_t maximumPromptCharacters = 1200;
    static constexpr std::size_t maximumDictionaryTerms = 40;
    static constexpr std::size_t maximumTermCharacters = 80;

    // Words separated by single blanks, no line breaks, no length limit.
    static std::string normalizedSentenceFragment(std::string_view text);
    // The fragment cut to 60 characters, or the fallback (as given) when the text is blank.
    static std::string normalizedName(std::string_view text, std::string_view fallback);
    // One line of at most 1,200 characters.
    static std::string normalizedPrompt(std::string_view text);
    // At most 40 terms of at most 80 characters. Duplicates are found by the lower-cased whole
    // term, so the first spelling wins; two terms that differ only after their 80th character are
    // both kept.
    static std::vector<Text> normalizedDictionary(const std::vector<Text>& terms);
    // Terms typed as free text, separated by commas or line feeds.
    static std::vector<Text> dictionary(std::string_view text);
};

struct StylePreset {
    Text id;
    Text name;
    Text category;
    Text summary;
    // Comma-separated tone words.
    Text tone;
    std::vector<Text> dictionary;
    Text customPrompt;

    StylePreset() = default;
    // Normalises the dictionary and the custom prompt; decoding keeps both as stored.
    StylePreset(Text id, Text name, Text category, Text summary, Text tone,
                const std::vector<Text>& dictionary, std::string_view customPrompt);

    // Version 1, with tone and custom prompt present even when empty.
    StyleProfileDocument profileDocument() const;

    bool operator==(const StylePreset&) const = default;
};

OrderedJson toJson(const StylePreset& preset);
void fromJson(const JsonReader& reader, StylePreset& preset);

struct StylePresetCatalog {
    static constexpr std::string_view casualSlackID = "casual-slack";
    static constexpr std::string_view professionalEmailID = "professional-email";
    static constexpr std::string_view conciseID = "concise";
    static constexpr std::string_view friendlyID = "friendly";
    static constexpr std::string_view technicalID = "technical";
    // The preset a fresh installation starts with.
    static constexpr std::string_view polishedNeutralID = "polished-neutral";
    // A user-composed preset; no launch preset carries it.
    static constexpr std::string_view customID = "custom";

    static const std::vector<StylePreset>& launchPresets();
    // Exact, case-sensitive id match among the launch presets.
    static std::optional<StylePreset> preset(std::string_view id);
};

enum class GuidedStylePresetChannel { chat, email, docs, technical };
enum class GuidedStylePresetTone { neutral, friendly, professional, direct };
enum class GuidedStylePresetLength { compact, balanced, detailed };

template <> struct EnumTable<GuidedStylePresetChannel> {
    static constexpr std::array entries{
        EnumEntry{GuidedStylePresetChannel::chat, "chat"},
        EnumEntry{GuidedStylePresetChannel::email, "email"},
        EnumEntry{GuidedStylePresetChannel::docs, "docs"},
        EnumEntry{GuidedStylePresetChannel::technical, "technical"},
    };
};

template <> struct EnumTable<GuidedStylePresetTone> {
    static constexpr std::array entries{
        EnumEntry{GuidedStylePresetTone::neutral, "neutral"},
        EnumEntry{GuidedStylePresetTone::friendly, "friendly"},
        EnumEntry{GuidedStylePresetTone::professional, "professional"},
        EnumEntry{GuidedStylePresetTone::direct, "direct"},
    };
};

template <> struct EnumTable<GuidedStylePresetLength> {
    static constexpr std::array entries{
        EnumEntry{GuidedStylePresetLength::compact, "compact"},
        EnumEntry{GuidedStylePresetLength::balanced, "balanced"},
        EnumEntry{GuidedStylePresetLength::detailed, "detailed"},
    };
};

std::string_view title(GuidedStylePresetChannel channel);
std::string_view title(GuidedStylePresetTone tone);
std::string_view title(GuidedStylePresetLength length);
// What each choice contributes to a composed preset.
std::string_view channelSentence(GuidedStylePresetChannel channel);
std::string_view toneWords(GuidedStylePresetTone tone);
std::string_view lengthSentence(GuidedStylePresetLength length);

// The guided form of a user preset, with its fields as typed.
struct GuidedStylePresetDraft {
    Text name;
    GuidedStylePresetChannel channel = GuidedStylePresetChannel::chat;
    GuidedStylePresetTone tone = GuidedStylePresetTone::neutral;
    GuidedStylePresetLength length = GuidedStylePresetLength::balanced;
    Text audience;
    // Preferred terms separated by commas or line breaks.
    Text dictionaryText;
    Text extraInstructions;

    StylePreset makePreset(std::string_view id) const;

    bool operator==(const GuidedStylePresetDraft&) const = default;
};

OrderedJson toJson(const GuidedStylePresetDraft& draft);
void fromJson(const JsonReader& reader, GuidedStylePresetDraft& draft);

} // namespace murla
