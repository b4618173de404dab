#pragma once

// Undoes the small changes a model makes to a Fix or Native rewrite that nobody asked for: a word
// capitalised that the user wrote in lower case, a final period added to a line the user left
// open, the user's hyphen swapped for an em dash, a closing question mark dropped. Changes are
// only undone where the words are otherwise the same, and the result says what was undone.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct RewriteSmallFixFilterResult {
    std::string text;
    // restoredCasingCount > 0.
    bool removedInitialCapitalization = false;
    // removedTerminalPeriodCount > 0.
    bool removedFinalPeriod = false;
    // Words given back their original capitalisation.
    int restoredCasingCount = 0;
    // Generated final periods removed.
    int removedTerminalPeriodCount = 0;
    // Edits that gave a line back its original final punctuation.
    int restoredTerminalPunctuationCount = 0;
    // Dash runs given back the original's dash text.
    int restoredDashSeparatorCount = 0;
    // Dash runs with no counterpart in the original that held an en or em dash, now "-".
    int normalizedLongDashCount = 0;

    // Any count above zero; the candidate may still differ from the original in other ways.
    bool didChange() const;

    bool operator==(const RewriteSmallFixFilterResult&) const = default;
};

struct RewriteSmallFixFilter {
    // Hyphen-minus, en dash, em dash.
    static constexpr std::array<std::string_view, 3> dashCharacters{"-", "\u2013", "\u2014"};
    static constexpr std::array<std::string_view, 4> newlineCharacters{"\n", "\r", "\u2028",
                                                                       "\u2029"};
    // Closing quotes and brackets that may follow a line's final punctuation.
    static constexpr std::array<std::string_view, 17> closingDelimiters{
        "\"",     "'",      "\u201D", "\u2019", ")",      "]",      "}",      "\u00BB", "\u3009",
        "\u300B", "\u300D", "\u300F", "\u3011", "\u3015", "\u3017", "\u3019", "\u301B"};
    static constexpr std::array<std::string_view, 8> terminalSentencePunctuationCharacters{
        ".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F", "\u061F"};
    // Lower case, without their final period.
    static constexpr std::array<std::string_view, 13> protectedTerminalAbbreviations{
        "mr", "mrs", "ms", "dr", "prof", "sr", "jr", "vs", "etc", "e.g", "i.e", "a.m", "p.m"};

    // Dashes, then casing, then final punctuation, then generated final periods, each step on the
    // previous step's text and always compared with the original.
    RewriteSmallFixFilterResult filter(std::string_view candidate, std::string_view original) const;

    bool operator==(const RewriteSmallFixFilter&) const = default;
};

struct RewriteSmallFixPolicyCopy {
    static constexpr std::string_view settingsDescription =
        "Selected-text Fix and Native: preserves your capitalization, omitted final periods, and "
        "dash style when words are otherwise unchanged. Translate and Dictation are unaffected.";
};

// Fixed stand-ins for a rewrite: a known correction of one short test sentence, used when a
// provider hands a selection back unchanged, and a plain tidy-up of a text.
struct RewriteStub {
    // "I testing how it work" in any letter case and spacing becomes "I'm testing how it works"
    // with its final punctuation (a "." when it had none); no value for any other text, or when
    // the text is already corrected.
    static std::optional<std::string> obviousShortGrammarCorrection(std::string_view text);
    // Trimmed, white space collapsed, first character upper-cased, ending in ".", "!" or "?".
    // A blank text comes back as it is.
    static std::string polish(std::string_view text);
};

} // namespace murla
