/*
 * Turns style text into a bounded, single-line form and builds presets from it. The normalisers
 * stack up: the sentence fragment collapses white space, names and prompts are fragments cut to a
 * length, and free-text dictionaries are split and then passed through the term-list rules. The
 * StylePreset constructor applies them to its dictionary and prompt, both for the built-in list
 * and for presets composed by GuidedStylePresetDraft::makePreset. A preset then hands its tone,
 * dictionary and prompt on through profileDocument(). JSON reading skips the normalisers and keeps
 * the stored text.
 */
#include "core/styles/StylePresetCatalog.hpp"

#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "core/styles/TermList.hpp"

namespace murla {

namespace {

using Normalizer = StylePresetTextNormalizer;

// The first `count` characters, without a blank left dangling where the cut fell.
std::string cut(std::string_view text, std::size_t count) {
    // Counting graphemes keeps a letter and its combining marks together, so the result may hold
    // more bytes than count. "ab cd" cut at 3 is "ab ", which is trimmed to "ab".
    return unicode::trimEnd(unicode::graphemePrefix(text, count));
}

} // namespace

std::string StylePresetTextNormalizer::normalizedSentenceFragment(std::string_view text) {
    // Collapsing can leave a blank at either end, so trimming comes last.
    return unicode::trim(unicode::collapseWhiteSpace(text));
}

// The fallback is neither normalised nor cut, so a caller that needs it in name form must prepare
// it, as PerAppStyleDefaultDocument does with its identifier.
std::string StylePresetTextNormalizer::normalizedName(std::string_view text,
                                                      std::string_view fallback) {
    const std::string fragment = normalizedSentenceFragment(text);
    if (fragment.empty()) {
        return std::string(fallback);
    }
    // The fragment starts with a visible character here, so the cut cannot leave an empty name.
    return cut(fragment, maximumNameCharacters);
}

// The limit applies after collapsing, so surplus blanks do not use it up: 1,300 characters of
// which 200 are surplus blanks are kept whole.
std::string StylePresetTextNormalizer::normalizedPrompt(std::string_view text) {
    // Joining the normalised lines with blanks is the same as collapsing all white space, line
    // breaks included.
    return cut(normalizedSentenceFragment(text), maximumPromptCharacters);
}

std::vector<Text> StylePresetTextNormalizer::normalizedDictionary(const std::vector<Text>& terms) {
    // Ignoring case here means "API" followed by "api" leaves just "API".
    return normalizedTermList(terms, maximumDictionaryTerms, maximumTermCharacters,
                              /*isCaseSensitive=*/false);
}

// Typed terms obey the same limits and duplicate rule as stored lists, so "API,api" gives one
// term.
std::vector<Text> StylePresetTextNormalizer::dictionary(std::string_view text) {
    return normalizedDictionary(splitTermList(text));
}

// Only the dictionary and prompt are normalised. The other texts are moved in as given, so a
// caller with user-typed text must clean it first, as makePreset does for the name.
StylePreset::StylePreset(Text id_, Text name_, Text category_, Text summary_, Text tone_,
                         const std::vector<Text>& dictionary_, std::string_view customPrompt_)
    : id(std::move(id_)), name(std::move(name_)), category(std::move(category_)),
      summary(std::move(summary_)), tone(std::move(tone_)),
      dictionary(Normalizer::normalizedDictionary(dictionary_)),
      customPrompt(Normalizer::normalizedPrompt(customPrompt_)) {}

// The values follow the field order of StyleProfileDocument. An empty tone or prompt is passed on
// as present; the style routing normaliser later turns it into an absent one, so it does not
// override a base tone.
StyleProfileDocument StylePreset::profileDocument() const {
    return StyleProfileDocument{1, tone, dictionary, customPrompt};
}

OrderedJson toJson(const StylePreset& preset) {
    OrderedJson json = OrderedJson::object();
    json["id"] = preset.id.str();
    json["name"] = preset.name.str();
    json["category"] = preset.category.str();
    json["summary"] = preset.summary.str();
    json["tone"] = preset.tone.str();
    json["dictionary"] = jsonTextArray(preset.dictionary);
    json["customPrompt"] = preset.customPrompt.str();
    return json;
}

// Skips the constructor, so an over-long prompt or duplicate terms in the stored data also reach
// profileDocument() unchanged.
void fromJson(const JsonReader& reader, StylePreset& preset) {
    preset.id = reader.requireText("id");
    preset.name = reader.requireText("name");
    preset.category = reader.requireText("category");
    preset.summary = reader.requireText("summary");
    preset.tone = reader.requireText("tone");
    preset.dictionary = reader.requireTextArray("dictionary");
    preset.customPrompt = reader.requireText("customPrompt");
}

const std::vector<StylePreset>& StylePresetCatalog::launchPresets() {
    // Created on the first call and shared from then on, with thread-safe initialisation. The
    // constructor applies its limits to these texts too, so a prompt edited to more than 1,200
    // characters would be cut silently.
    static const std::vector<StylePreset> presets{
        StylePreset(Text(casualSlackID), "Casual Slack", "Chat", "Short, relaxed, and clear.",
                    "casual, direct, warm", {},
                    "Write like a clear teammate in chat. Keep it conversational, concise, and "
                    "specific. Avoid corporate phrasing."),
        StylePreset(Text(professionalEmailID), "Professional Email", "Email",
                    "Structured, polished, and respectful.", "professional, composed, respectful",
                    {},
                    "Write as a professional email. Keep the message structured, courteous, and "
                    "easy to scan. Preserve intent and avoid over-softening decisions."),
        StylePreset(Text(conciseID), "Concise", "Shorten", "Tighter wording with less filler.",
                    "concise, plain, useful", {},
                    "Remove filler and repetition. Prefer short sentences. Keep all important "
                    "facts, constraints, names, and decisions."),
        StylePreset(Text(friendlyID), "Friendly", "Warm", "Warm without becoming vague.",
                    "friendly, clear, human", {},
                    "Make the wording warmer and easier to receive. Keep it grounded and "
                    "specific. Do not add enthusiasm that changes the intent."),
        StylePreset(Text(technicalID), "Technical", "Engineering",
                    "Precise language for technical work.", "technical, precise, calm",
                    {"API", "CLI", "GitHub", "Swift", "Murla"},
                    "Write for a technical reader. Preserve exact identifiers, commands, "
                    "versions, and error details. Prefer precise nouns over vague summaries."),
        StylePreset(Text(polishedNeutralID), "Polished Neutral", "Default",
                    "Clean edits without a strong voice.", "polished, neutral, clear", {"Murla"},
                    "Improve grammar, clarity, and flow while keeping the author's voice. Avoid "
                    "changing meaning, adding claims, or making the text sound overly formal."),
    };
    return presets;
}

// Returns a copy, so a caller can change the preset without touching the shared list. The id
// "custom" finds nothing here.
std::optional<StylePreset> StylePresetCatalog::preset(std::string_view id) {
    for (const auto& preset : launchPresets()) {
        if (preset.id == id) {
            return preset;
        }
    }
    return std::nullopt;
}

// The title overloads are chosen by enum type and supply the three parts of a guided preset's
// summary. They return views of string literals, which stay valid for the whole run.
std::string_view title(GuidedStylePresetChannel channel) {
    switch (channel) {
    case GuidedStylePresetChannel::chat:
        return "Chat";
    case GuidedStylePresetChannel::email:
        return "Email";
    case GuidedStylePresetChannel::docs:
        return "Docs";
    case GuidedStylePresetChannel::technical:
        return "Technical";
    }
    // Only a value outside the enumeration gets here, and it yields an empty view. The other
    // lookups below end in the same way.
    return {};
}

std::string_view title(GuidedStylePresetTone tone) {
    switch (tone) {
    case GuidedStylePresetTone::neutral:
        return "Neutral";
    case GuidedStylePresetTone::friendly:
        return "Friendly";
    case GuidedStylePresetTone::professional:
        return "Professional";
    case GuidedStylePresetTone::direct:
        return "Direct";
    }
    return {};
}

std::string_view title(GuidedStylePresetLength length) {
    switch (length) {
    case GuidedStylePresetLength::compact:
        return "Compact";
    case GuidedStylePresetLength::balanced:
        return "Balanced";
    case GuidedStylePresetLength::detailed:
        return "Detailed";
    }
    return {};
}

// A complete sentence with its full stop and no outer blanks, because makePreset adds the spacing.
// It opens the composed prompt.
std::string_view channelSentence(GuidedStylePresetChannel channel) {
    switch (channel) {
    case GuidedStylePresetChannel::chat:
        return "Write for a chat message.";
    case GuidedStylePresetChannel::email:
        return "Write for an email.";
    case GuidedStylePresetChannel::docs:
        return "Write for a document or note.";
    case GuidedStylePresetChannel::technical:
        return "Write for a technical reader.";
    }
    return {};
}

// Used twice by makePreset: inside the sentence "Use a ... tone." and as the preset's tone field.
// The words must therefore read well in both places and carry no full stop. Three of these sets
// repeat the tones of launch presets as separate literals, so changing one does not change the
// other.
std::string_view toneWords(GuidedStylePresetTone tone) {
    switch (tone) {
    case GuidedStylePresetTone::neutral:
        return "polished, neutral, clear";
    case GuidedStylePresetTone::friendly:
        return "friendly, clear, human";
    case GuidedStylePresetTone::professional:
        return "professional, composed, respectful";
    case GuidedStylePresetTone::direct:
        return "direct, concise, clear";
    }
    return {};
}

// Follows the channel sentence in the prompt, so it too must be a complete sentence.
std::string_view lengthSentence(GuidedStylePresetLength length) {
    switch (length) {
    case GuidedStylePresetLength::compact:
        return "Prefer the shortest clear version.";
    case GuidedStylePresetLength::balanced:
        return "Keep enough detail to preserve context.";
    case GuidedStylePresetLength::detailed:
        return "Keep useful nuance while improving structure.";
    }
    return {};
}

// Composes a preset from the typed fields. The id is taken as given, the category is fixed to
// "Custom", and a blank name becomes "Custom" as well.
StylePreset GuidedStylePresetDraft::makePreset(std::string_view presetID) const {
    // Normalised before the emptiness test below, so an audience of only blanks adds no
    // "Audience:" part. It has no length limit of its own.
    const std::string audienceFragment = Normalizer::normalizedSentenceFragment(audience);
    const std::string extra = Normalizer::normalizedPrompt(extraInstructions);

    // The fixed instructions come first so that the length cut falls on the user's text. With the
    // default choices chat, balanced and neutral they take 170 characters, leaving 1,030 for the
    // audience and extra instructions.
    std::string prompt = std::string(channelSentence(channel)) + " " +
                         std::string(lengthSentence(length)) + " Use a " +
                         std::string(toneWords(tone)) +
                         " tone. Preserve meaning, names, numbers, links, commands, and user "
                         "intent.";
    if (!audienceFragment.empty()) {
        // "Legal team" adds " Audience: Legal team." to the prompt, 22 characters in all.
        prompt += " Audience: " + audienceFragment + ".";
    }
    if (!extra.empty()) {
        // The extra instructions go last and share the remaining room with the audience, so a long
        // audience can crowd them out.
        prompt += " " + extra;
    }

    // The default choices give "Chat - Neutral - Balanced".
    std::string presetSummary = std::string(title(channel)) + " - " + std::string(title(tone)) +
                                " - " + std::string(title(length));
    // The preset initialiser cuts the prompt at 1,200 characters, so a long audience or long
    // extra instructions lose their tail first.
    return StylePreset(Text(presetID), Normalizer::normalizedName(name, "Custom"), "Custom",
                       std::move(presetSummary), Text(toneWords(tone)),
                       Normalizer::dictionary(dictionaryText), prompt);
}

// Writes the fields as typed, not in normalised form, so a reopened draft shows what the user
// entered.
OrderedJson toJson(const GuidedStylePresetDraft& draft) {
    OrderedJson json = OrderedJson::object();
    json["name"] = draft.name.str();
    json["channel"] = jsonEnum(draft.channel);
    json["tone"] = jsonEnum(draft.tone);
    json["length"] = jsonEnum(draft.length);
    json["audience"] = draft.audience.str();
    json["dictionaryText"] = draft.dictionaryText.str();
    json["extraInstructions"] = draft.extraInstructions.str();
    return json;
}

// Leaves the texts as stored; normalising waits until makePreset is called.
void fromJson(const JsonReader& reader, GuidedStylePresetDraft& draft) {
    draft.name = reader.requireText("name");
    draft.channel = reader.requireEnum<GuidedStylePresetChannel>("channel");
    draft.tone = reader.requireEnum<GuidedStylePresetTone>("tone");
    draft.length = reader.requireEnum<GuidedStylePresetLength>("length");
    draft.audience = reader.requireText("audience");
    draft.dictionaryText = reader.requireText("dictionaryText");
    draft.extraInstructions = reader.requireText("extraInstructions");
}

} // namespace murla
