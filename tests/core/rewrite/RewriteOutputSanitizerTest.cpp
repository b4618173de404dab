/*
 * Checks how a raw model answer is cleaned before it is shown as a rewrite. The sanitizer removes
 * stop markers, a leading think block, an answer label and wrapping quotes, and turns long dashes
 * into hyphens. Several of these steps look at the original selection first, so that something the
 * user had written is not taken for model noise. If nothing is left, the original comes back
 * unchanged.
 */
#include "core/rewrite/RewriteOutputSanitizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

// The candidate comes before the original here, which is also the argument order of the sanitizer
// calls. Both are strings, so a swapped pair would compile.
struct GuardCase {
    const char* name;
    std::string candidate;
    std::string original;
    std::string expected;
};

TEST(RewriteOutputSanitizer, NormalizesLongDashesWithoutTouchingSpacing) {
    // Each long dash becomes one hyphen and the spaces around it stay as they are, so two adjacent
    // dashes give "--".
    EXPECT_EQ(
        RewriteOutputSanitizer::normalizingGeneratedLongDashes("A \u2013 B\u2014C - D\u2013\u2014"),
        "A - B-C - D--");
}

TEST(RewriteOutputSanitizer, SanitizesModelAnswers) {
    // The guards build on each other. In the "every guard in order" row the think block goes
    // first, which brings the label to the front; cutting the label exposes the quotes, and
    // removing those leaves "Done.". The rows that end up empty return the original with its own
    // white space, for example "orig text " with the trailing space.
    const std::vector<GuardCase> cases = {
        {"trailing stop marker", "Fixed sentence.<|im_end|>", "draft", "Fixed sentence."},
        {"stop marker inside", "Fixed <|im_end|>sentence.", "draft", "Fixed sentence."},
        {"dashes and surrounding space", "  A \u2014 B  ", "draft", "A - B"},
        {"closed think block", "<think>plan it</think>\n  Answer.", "draft", "Answer."},
        {"unclosed think block stays", "<think>never closed. Answer.", "draft",
         "<think>never closed. Answer."},
        {"think block after text stays", "Answer. <think>x</think>", "draft",
         "Answer. <think>x</think>"},
        {"label in any capitalisation", "CoRrEcTeD TeXt:   Fixed.", "draft", "Fixed."},
        {"label the selection itself starts with", "Output: Fixed.", "  OUTPUT: draft",
         "Output: Fixed."},
        {"curly quote wrapper", "\u201CFixed.\u201D", "draft", "Fixed."},
        {"selection quoted as a whole keeps the wrapper", "\u201CFixed.\u201D", " \"draft\" ",
         "\u201CFixed.\u201D"},
        {"inner straight quote keeps the wrapper", "\"He said \"hi\" twice\"", "draft",
         "\"He said \"hi\" twice\""},
        {"escaped inner quotes lose the wrapper, keep the backslashes", "\"He said \\\"hi\\\"\"",
         "draft", "He said \\\"hi\\\""},
        {"apostrophe keeps curly single quotes", "\u2018It\u2019s fine\u2019", "draft",
         "\u2018It\u2019s fine\u2019"},
        {"label then quotes, inner text not trimmed", "Rewritten: \" spaced \"", "draft",
         " spaced "},
        {"label inside the quotes goes too", "Result: \u201CCorrected: Fine.\u201D", "draft",
         "Fine."},
        {"every guard in order", "<think>hmm</think> Output: \"Done.\"<|im_end|>", "draft",
         "Done."},
        // The wrapper test reads only the first and last characters: a mark on a quote makes
        // it another character, and a label is cut after whole characters.
        {"a quote carrying a mark is no wrapper", "\"Fixed.\"\u0301", "draft", "\"Fixed.\"\u0301"},
        {"an opening quote carrying a mark is no wrapper", "\u201C\u0301Fixed.\u201D", "draft",
         "\u201C\u0301Fixed.\u201D"},
        {"label whose colon carries a mark", "Output:\u0301 Fixed.", "draft", "Fixed."},
        {"a one-character answer", "\"", "draft", "\""},
        {"only a stop marker", "<|im_end|>", "orig text ", "orig text "},
        {"only white space", " \n\t ", "  orig", "  orig"},
        {"only a think block", "<think>x</think>", "orig\n", "orig\n"},
        {"selection ending in the marker keeps it", "<|im_end|>", "Hello <|im_end|>", "<|im_end|>"},
        {"marker inside the selection: only a trailing one goes", "x <eos> y<eos>", "a <eos> b",
         "x <eos> y"},
    };
    const RewriteOutputSanitizer sanitizer;
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizer.sanitize(c.candidate, c.original), c.expected) << c.name;
    }
}

TEST(RewriteOutputSanitizer, KeepsOnlyTheStopMarkerEndingTheSelectionHas) {
    // A marker survives when the selection ends in the same one, and the white space before it is
    // then taken from the selection. "Hi<eos> <|im_end|>" against "Hello <|im_end|>" loses the
    // extra <eos> and becomes "Hi <|im_end|>", while a selection ending in <|end|> does not save a
    // generated <|endoftext|>.
    const std::vector<GuardCase> cases = {
        {"separator from the selection", "Hi there<|im_end|>", "Hello <|im_end|>",
         "Hi there <|im_end|>"},
        {"the selection's separator wins", "Hi there <|im_end|> ", "Hello\t<|im_end|>",
         "Hi there\t<|im_end|>"},
        {"no separator in the selection", "Hi<|im_end|>", "Hello<|im_end|>", "Hi<|im_end|>"},
        {"a wide space separator", "Hi<|im_end|>", "Hello\u3000<|im_end|>", "Hi\u3000<|im_end|>"},
        {"stacked markers, spaced in the selection", "Hi<eos><|im_end|>", "Hello<eos> <|im_end|>",
         "Hi<eos><|im_end|>"},
        {"generated markers are stripped", "Hi <eos> <|end|>", "Hello", "Hi"},
        {"different ending is stripped", "Done<|endoftext|>", "x<|end|>", "Done"},
        {"extra generated markers before the kept ending", "Hi<eos> <|im_end|>", "Hello <|im_end|>",
         "Hi <|im_end|>"},
    };
    for (const auto& c : cases) {
        // This calls the marker step by itself, so the other guards cannot hide or cause a
        // difference.
        EXPECT_EQ(RewriteOutputSanitizer::strippingGeneratedTrailingStopSequences(c.candidate,
                                                                                  c.original),
                  c.expected)
            << c.name;
    }
}

} // namespace
} // namespace murla
