/*
 * Cleans a language model's answer down to the rewritten text, and separately puts the source's
 * line breaks back into an answer that lost them. The cleaning half peels off wrapping in a fixed
 * order: long dashes, stop markers, a leading think block, a label, enclosing quotes, then a label
 * again. Wherever the source itself carries such a marker, label or quote wrapper, that step holds
 * back, which is why most helpers take the original beside the candidate. The layout half splits
 * both texts into tokens and white space, pairs tokens by folded spelling, and copies source
 * separators into the candidate's gaps. When too few tokens pair up, it falls back to matching
 * source lines with candidate sentences, and failing that it returns the candidate unchanged.
 */
#include "core/rewrite/RewriteOutputSanitizer.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace murla {

namespace {

// Longest first (stable), so "<|endoftext|>" is never taken for a shorter marker it ends with.
constexpr std::array<std::string_view, 5> kStopSequencesLongestFirst{
    "<|endoftext|>", "<end_of_turn>", "<|im_end|>", "<|end|>", "<eos>"};

// Entries must stay lower-case, since they are compared with lower-cased text. The closing colon
// keeps one label from being a prefix of another, so the order does not affect which one matches.
constexpr std::array<std::string_view, 8> kProviderLabels{
    "corrected text:", "corrected:", "revised text:", "translated text:",
    "rewrite:",        "rewritten:", "output:",       "result:"};

struct QuotePair {
    std::string_view opening;
    std::string_view closing;
};

// The first and last characters must come from the same pair, so a straight quote closed by a
// curly one does not count as a wrapper.
constexpr std::array<QuotePair, 3> kQuotePairs{{
    {"\"", "\""},
    {"\u201C", "\u201D"},
    {"\u2018", "\u2019"},
}};

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The search resumes behind each match in the source, so inserted text is never searched again.
// The searched string must not be empty: an empty one matches without advancing and the loop would
// not end.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// A character counts as white space when its first scalar does (a CR LF pair included).
bool isWhiteSpaceGrapheme(std::string_view grapheme) {
    std::size_t index = 0;
    return !grapheme.empty() && unicode::isWhiteSpace(unicode::nextScalar(grapheme, index));
}

bool holdsLineBreak(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (unicode::isLineBreak(unicode::nextScalar(text, i))) {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> trailingStopSequence(std::string_view text) {
    for (auto stop : kStopSequencesLongestFirst) {
        if (text.ends_with(stop)) {
            return stop;
        }
    }
    return std::nullopt;
}

// Trimming after every removal exposes markers that are set apart by white space: "Hi <|end|>
// <eos>" loses "<eos>", then "<|end|>", and ends as "Hi".
std::string strippingAllTrailingStopSequences(std::string_view text) {
    std::string out = unicode::trim(text);
    while (auto stop = trailingStopSequence(out)) {
        out = unicode::trim(std::string_view(out).substr(0, out.size() - stop->size()));
    }
    return out;
}

// The stop markers the original itself ends with, joined without the white space between them.
std::string trailingStopSequenceSuffix(std::string_view original) {
    std::string rest = unicode::trim(original);
    std::string suffix;
    while (auto stop = trailingStopSequence(rest)) {
        // The walk runs from the end backwards, so inserting at the front keeps the source order:
        // "x <|end|> <eos>" gives "<|end|><eos>".
        suffix.insert(0, *stop);
        rest = unicode::trim(std::string_view(rest).substr(0, rest.size() - stop->size()));
    }
    return suffix;
}

// Yields the single white-space character directly before the suffix, or nothing. For "Hi <eos>"
// that is one space. If the original has white space between its markers, the joined suffix is not
// a literal ending of it and the result is empty.
std::string separatorBeforeTrailingStopSequenceSuffix(std::string_view trimmedOriginal,
                                                      std::string_view protectedSuffix) {
    if (!trimmedOriginal.ends_with(protectedSuffix)) {
        return {};
    }
    const auto before = trimmedOriginal.substr(0, trimmedOriginal.size() - protectedSuffix.size());
    const auto last = unicode::lastGrapheme(before);
    if (last.empty() || !isWhiteSpaceGrapheme(last)) {
        return {};
    }
    return std::string(last);
}

// Enough of the start of a text to lower-case for a label test: every scalar lower-cases to at
// least one byte, and the labels are far shorter than this many scalars.
std::string_view labelTestPrefix(std::string_view text) {
    constexpr std::size_t kScalars = 64;
    std::size_t end = 0;
    for (std::size_t n = 0; n < kScalars && end < text.size(); ++n) {
        unicode::nextScalar(text, end);
    }
    return text.substr(0, end);
}

// Leading white space dropped; trailing white space cannot decide whether a label (which ends in
// a colon) starts the text.
std::string_view withoutLeadingWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!unicode::isWhiteSpace(unicode::nextScalar(text, i))) {
            return text.substr(start);
        }
    }
    return {};
}

// Removes at most one label, and only at the very start of the text. A text that keeps its label,
// or has none, comes back untrimmed; after a removal the rest is trimmed.
std::string strippingProviderLabel(std::string_view text, std::string_view original) {
    const std::string lowered = unicode::toLower(labelTestPrefix(text));
    const std::string loweredOriginal =
        unicode::toLower(labelTestPrefix(withoutLeadingWhiteSpace(original)));
    for (auto label : kProviderLabels) {
        if (!lowered.starts_with(label)) {
            continue;
        }
        if (loweredOriginal.starts_with(label)) {
            return std::string(text); // the selection itself starts with this label
        }
        // The cut is counted in characters, not taken from the lowered copy's byte length, because
        // lower-casing can change how many bytes a character takes.
        return unicode::trim(
            text.substr(unicode::graphemePrefixLength(text, unicode::graphemeCount(label))));
    }
    return std::string(text);
}

std::optional<QuotePair> wholeOutputQuotePair(std::string_view text) {
    const auto first = unicode::firstGrapheme(text);
    if (first.size() == text.size()) {
        return std::nullopt; // fewer than two characters
    }
    const auto last = unicode::lastGrapheme(text);
    for (const auto& pair : kQuotePairs) {
        if (first == pair.opening && last == pair.closing) {
            return pair;
        }
    }
    return std::nullopt;
}

// Looks for a closing quote that is not directly preceded by a backslash. Only the one character
// before it is examined, and a quote in first position counts as unescaped. The plain byte search
// up front spares splitting the text when there is no quote at all.
bool containsUnescapedQuote(std::string_view text, std::string_view closing) {
    if (!contains(text, closing)) {
        return false;
    }
    std::string_view previous;
    for (auto character : unicode::graphemes(text)) {
        if (character == closing && previous != "\\") {
            return true;
        }
        previous = character;
    }
    return false;
}

// Strips one pair of quotes only if it encloses the text as a whole. "Hi" in quotes loses them,
// while "A" and "B", with each letter quoted, keeps them because the inner part holds another
// closing quote. The inner text is returned without trimming.
std::string strippingWholeOutputQuoteWrapper(std::string_view text, std::string_view original) {
    if (wholeOutputQuotePair(unicode::trim(original))) {
        return std::string(text); // the user quoted the whole selection
    }
    const auto pair = wholeOutputQuotePair(text);
    if (!pair) {
        return std::string(text);
    }
    const std::size_t innerStart = unicode::firstGrapheme(text).size();
    const auto inner =
        text.substr(innerStart, text.size() - innerStart - unicode::lastGrapheme(text).size());
    if (containsUnescapedQuote(inner, pair->closing)) {
        return std::string(text); // the quotes belong to the content
    }
    return std::string(inner);
}

} // namespace

// Turns en and em dashes alike into one hyphen and leaves the spacing around them alone. The
// original is not consulted, so dashes the source used are converted as well.
std::string RewriteOutputSanitizer::normalizingGeneratedLongDashes(std::string_view text) {
    return replacingAll(replacingAll(text, "\u2013", "-"), "\u2014", "-");
}

// Drops trailing markers but keeps those the original ends with. With the original "Hi <eos>" and
// the candidate "Hello <|end|><eos>", the suffix "<eos>" is set aside, "Hello <|end|>" is stripped
// to "Hello", and the space from the original is put back, giving "Hello <eos>".
std::string
RewriteOutputSanitizer::strippingGeneratedTrailingStopSequences(std::string_view candidate,
                                                                std::string_view original) {
    const std::string trimmed = unicode::trim(candidate);
    const std::string protectedSuffix = trailingStopSequenceSuffix(original);
    // Unless the candidate ends with exactly the original's joined markers, nothing is set aside
    // and all trailing markers go.
    if (protectedSuffix.empty() || !trimmed.ends_with(protectedSuffix)) {
        return strippingAllTrailingStopSequences(trimmed);
    }
    const auto rest = std::string_view(trimmed).substr(0, trimmed.size() - protectedSuffix.size());
    const std::string separator =
        separatorBeforeTrailingStopSequenceSuffix(unicode::trim(original), protectedSuffix);
    std::string body = strippingAllTrailingStopSequences(rest);
    // An empty body gets no separator, so an answer made only of markers does not start with white
    // space.
    if (!body.empty() && !separator.empty() && !body.ends_with(separator)) {
        body += separator;
    }
    body += protectedSuffix;
    return unicode::trim(body);
}

// Later steps rely on earlier ones: the think block, labels and quotes are recognised only at the
// edges of the text, so white space and markers must be gone first.
std::string RewriteOutputSanitizer::sanitize(std::string_view candidate,
                                             std::string_view original) const {
    std::string text = unicode::trim(normalizingGeneratedLongDashes(candidate));
    for (auto stop : stopSequences) {
        // A marker that occurs anywhere in the original may be genuine content, so then only the
        // end of the answer is cleaned. A marker the original lacks is removed wherever it stands.
        text = contains(original, stop) ? strippingGeneratedTrailingStopSequences(text, original)
                                        : replacingAll(text, stop, "");
    }
    text = unicode::trim(text);
    // Only a block that opens the answer is dropped, up to its first closing tag. Without a
    // closing tag the text stays as it is, since nothing marks where the answer begins.
    if (text.starts_with(kThinkOpen)) {
        const auto close = text.find(kThinkClose);
        if (close != std::string::npos) {
            text = unicode::trim(std::string_view(text).substr(close + kThinkClose.size()));
        }
    }
    text = strippingProviderLabel(text, original);
    text = strippingWholeOutputQuoteWrapper(text, original);
    // The second pass catches a label that was inside the quotes: Output: "Result: x" becomes
    // "Result: x" in quotes, then Result: x, then x.
    text = strippingProviderLabel(text, original);
    // If nothing is left, the caller gets the original back untouched, outer white space included.
    return text.empty() ? std::string(original) : text;
}

// --- line layout ---------------------------------------------------------------------------------

namespace {

// Splits a text without loss: the leading white space followed by each token and its separator
// gives the text again. There are as many separators as tokens, and the last one holds the
// trailing white space or is empty. " a  b\n" has one leading space, the tokens "a" and "b", and
// the separators of two spaces and "\n".
struct SegmentedText {
    std::string leadingWhitespace;
    std::vector<std::string> tokens;
    std::vector<std::string> separators; // separators[i] follows tokens[i]

    explicit SegmentedText(std::string_view text) {
        bool inToken = false;
        for (auto character : unicode::graphemes(text)) {
            // Until the first token exists there is no separator to append to, so white space goes
            // to the leading part.
            if (isWhiteSpaceGrapheme(character)) {
                (tokens.empty() ? leadingWhitespace : separators.back()).append(character);
                inToken = false;
            } else {
                if (!inToken) {
                    tokens.emplace_back();
                    separators.emplace_back();
                }
                tokens.back().append(character);
                inToken = true;
            }
        }
    }

    // Joins this text's own tokens and leading white space with the given separators, so a
    // replacement can alter the gaps but never the words.
    std::string rendered(const std::vector<std::string>& replacementSeparators) const {
        std::string out = leadingWhitespace;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            out += tokens[i];
            if (i < replacementSeparators.size()) {
                out += replacementSeparators[i];
            }
        }
        return out;
    }
};

// Token indexes into the two texts. Lists of pairs ascend strictly on both sides, which the split
// search and the neighbour test depend on.
struct MatchedPair {
    std::size_t original;
    std::size_t candidate;
};

// Case-, diacritic- and width-folded letters, marks and numbers only; empty for punctuation.
std::string normalizedToken(std::string_view token) {
    std::u32string kept;
    for (char32_t scalar : unicode::toScalars(unicode::foldCaseDiacriticsWidth(token))) {
        if (unicode::isAlphanumeric(scalar)) {
            kept.push_back(scalar);
        }
    }
    return unicode::toLower(unicode::fromScalars(kept));
}

// Tokens that fold to an empty string are kept, so that index i still names the same token in the
// segmented text.
std::vector<std::string> normalizedTokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        out.push_back(normalizedToken(token));
    }
    return out;
}

// Beyond this many cells the alignment table is not built.
constexpr std::size_t kMaxAlignmentCells = 200'000;

// Pairs equal tokens in order. With equal counts it compares position by position only; otherwise
// it finds a longest common subsequence. Empty entries, meaning pure punctuation, never match, so
// they cannot anchor a line break.
std::vector<MatchedPair> matchedTokenPairs(const std::vector<std::string>& original,
                                           const std::vector<std::string>& candidate) {
    auto matches = [&](std::size_t i, std::size_t j) {
        return !original[i].empty() && original[i] == candidate[j];
    };
    const std::size_t n = original.size();
    const std::size_t m = candidate.size();
    std::vector<MatchedPair> pairs;
    if (n == m) {
        for (std::size_t i = 0; i < n; ++i) {
            if (matches(i, i)) {
                pairs.push_back({i, i});
            }
        }
        return pairs;
    }
    // Bounds time and memory for long texts: 400 by 500 tokens is still aligned, 450 by 450 is
    // not. The empty result makes the caller go on to the sentence comparison.
    if (n * m > kMaxAlignmentCells) {
        return pairs;
    }
    // table[i][j] is the greatest number of matches possible from original token i and candidate
    // token j onwards. The extra row and column stay zero as the base case. Filling from the end
    // lets the walk below run forwards and emit ascending pairs: "a b c" against "a c" gives (0,0)
    // and (2,1).
    std::vector<std::vector<std::size_t>> table(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            table[i][j] = matches(i, j) ? table[i + 1][j + 1] + 1
                                        : std::max(table[i + 1][j], table[i][j + 1]);
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (matches(i, j)) {
            pairs.push_back({i, j});
            ++i;
            ++j;
        } else if (table[i + 1][j] < table[i][j + 1]) {
            ++j;
        } else {
            ++i; // on a tie the original side advances
        }
    }
    return pairs;
}

// A separator is taken over only where the source breaks the line and the candidate does not, so
// breaks the model set itself are kept. An empty candidate separator qualifies too, which lets a
// trailing line break return after the last token.
bool shouldRestoreSeparator(std::string_view original, std::string_view candidate) {
    if (!holdsLineBreak(original) || holdsLineBreak(candidate)) {
        return false;
    }
    const auto characters = unicode::graphemes(candidate);
    return std::all_of(characters.begin(), characters.end(), isWhiteSpaceGrapheme);
}

// Estimates after which candidate token a source break belongs, where the boundary is the index of
// the source token before the break. The nearest pair at or before it wins; otherwise the place
// just before the next pair is used. For boundary 2, the pairs (1,1) and (4,5) give 1, while (4,5)
// alone gives 4. Without pairs there is no answer.
std::optional<std::size_t> candidateSplitIndex(std::size_t originalBoundary,
                                               const std::vector<MatchedPair>& pairs,
                                               std::size_t candidateTokenCount) {
    std::optional<std::size_t> previous;
    std::optional<std::size_t> next;
    for (const auto& pair : pairs) {
        if (pair.original <= originalBoundary) {
            previous = pair.candidate;
        } else if (!next) {
            next = pair.candidate;
        }
    }
    std::optional<std::size_t> split;
    if (previous && (!next || *previous < *next)) {
        split = previous;
    } else if (next) {
        split = *next == 0 ? 0 : *next - 1;
    }
    if (split && candidateTokenCount > 0) {
        split = std::min(*split, candidateTokenCount - 1);
    }
    return split;
}

// Places source breaks by estimate when the words around them have changed. Returns nothing if no
// break could be placed, so the caller can try the next method.
std::optional<std::string> tokenBoundaryNewlineFallback(const SegmentedText& original,
                                                        const SegmentedText& candidate,
                                                        const std::vector<MatchedPair>& pairs) {
    if (pairs.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> separators = candidate.separators;
    std::vector<bool> used(separators.size(), false);
    bool replaced = false;
    for (std::size_t i = 0; i < original.separators.size(); ++i) {
        if (!holdsLineBreak(original.separators[i])) {
            continue;
        }
        const auto split = candidateSplitIndex(i, pairs, candidate.tokens.size());
        // Two source breaks can be estimated at the same gap; the first takes it and the later one
        // is dropped rather than overwriting it.
        if (!split || used[*split] ||
            !shouldRestoreSeparator(original.separators[i], separators[*split])) {
            continue;
        }
        separators[*split] = original.separators[i];
        used[*split] = true;
        replaced = true;
    }
    if (!replaced) {
        return std::nullopt;
    }
    return candidate.rendered(separators);
}

struct LineSegment {
    std::string text; // trimmed, never blank
    std::string separator;
};

// A CR LF pair is one character and stays in the separator as it stands.
bool isLineFeedOrCarriageReturn(std::string_view character) {
    return character == "\n" || character == "\r" || character == "\r\n";
}

// Cuts a text into non-blank lines, each with the whole run of breaks that follows it. Blank lines
// add their breaks to the line before and lose their spaces: "A\n\n  \nB" gives "A" with three
// line feeds, then "B" with none. Breaks before the first non-blank line are discarded.
std::vector<LineSegment> lineLayoutSegments(std::string_view text) {
    std::vector<LineSegment> segments;
    std::string pendingText;
    std::string pendingSeparator;
    auto close = [&] {
        std::string trimmed = unicode::trim(pendingText);
        if (!trimmed.empty()) {
            segments.push_back({std::move(trimmed), pendingSeparator});
        } else if (!pendingSeparator.empty() && !segments.empty()) {
            segments.back().separator += pendingSeparator;
        }
        pendingText.clear();
        pendingSeparator.clear();
    };
    for (auto character : unicode::graphemes(text)) {
        if (isLineFeedOrCarriageReturn(character)) {
            pendingSeparator.append(character);
            continue;
        }
        if (!pendingSeparator.empty()) {
            // A run of breaks is complete only when the next other character arrives, so the line
            // is closed here and not at its first break.
            close();
        }
        pendingText.append(character);
    }
    close();
    return segments;
}

// Ends a sentence at a full stop, exclamation or question mark that is directly followed by white
// space. "Pay 3.5 now. Go!" gives "Pay 3.5 now." and "Go!", because the stop in 3.5 has a digit
// after it. Text left over at the end counts as a sentence.
std::vector<std::string> sentenceSegments(std::string_view text) {
    std::vector<std::string> sentences;
    std::string current;
    auto finish = [&] {
        std::string trimmed = unicode::trim(current);
        if (!trimmed.empty()) {
            sentences.push_back(std::move(trimmed));
        }
        current.clear();
    };
    const auto characters = unicode::graphemes(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        current.append(characters[i]);
        const bool terminal = characters[i] == "." || characters[i] == "!" || characters[i] == "?";
        if (terminal && i + 1 < characters.size() && isWhiteSpaceGrapheme(characters[i + 1])) {
            finish();
            ++i; // the white space that ended the sentence is consumed
        }
    }
    finish();
    return sentences;
}

// Must be sorted and free of duplicates, as the set intersection requires and the overlap ratio
// assumes. Punctuation-only tokens are dropped so they cannot count as shared words.
std::vector<std::string> normalizedTokenSet(std::string_view text) {
    std::vector<std::string> set = normalizedTokens(SegmentedText(text).tokens);
    set.erase(std::remove(set.begin(), set.end(), std::string()), set.end());
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

// Treats sentence i of a one-line answer as the rewrite of source line i. This needs at least two
// source lines, equal counts and enough shared words in every pair; one failing pair abandons the
// whole attempt.
std::optional<std::string> sentenceAlignedNewlineFallback(std::string_view originalText,
                                                          std::string_view candidateText) {
    if (holdsLineBreak(candidateText)) {
        return std::nullopt;
    }
    const auto lines = lineLayoutSegments(originalText);
    if (lines.size() < 2) {
        return std::nullopt;
    }
    const auto sentences = sentenceSegments(candidateText);
    if (sentences.size() != lines.size()) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto lineSet = normalizedTokenSet(lines[i].text);
        const auto sentenceSet = normalizedTokenSet(sentences[i]);
        const std::size_t smaller = std::min(lineSet.size(), sentenceSet.size());
        if (smaller == 0) {
            return std::nullopt;
        }
        std::vector<std::string> shared;
        std::set_intersection(lineSet.begin(), lineSet.end(), sentenceSet.begin(),
                              sentenceSet.end(), std::back_inserter(shared));
        // Whole-number form of the ratio, so nothing is rounded: with 5 distinct words in the
        // smaller set 2 must be shared, with 3 also 2, with 2 just 1.
        if (shared.size() * 5 < smaller * 2) { // below 40 % of the smaller set
            return std::nullopt;
        }
        out += sentences[i];
        out += lines[i].separator;
    }
    return out;
}

} // namespace

namespace RewriteLayoutReconciler {

// Tries the methods from most to least exact: direct copying between matched neighbours, estimated
// boundaries, then sentences against lines. There is nothing to do when the source has no line
// break or the candidate is blank, and with fewer than two tokens on either side no inner gap
// exists to compare.
std::string preservingOriginalNewlineLayout(std::string_view originalText,
                                            std::string_view candidateText) {
    const std::string unchanged(candidateText);
    if (!holdsLineBreak(originalText) || unicode::trim(candidateText).empty()) {
        return unchanged;
    }
    const SegmentedText original(originalText);
    const SegmentedText candidate(candidateText);
    if (original.tokens.size() < 2 || candidate.tokens.size() < 2) {
        return unchanged;
    }

    const auto pairs =
        matchedTokenPairs(normalizedTokens(original.tokens), normalizedTokens(candidate.tokens));
    const std::size_t larger = std::max(original.tokens.size(), candidate.tokens.size());
    // Measured against the longer text, so both added and dropped words lower the confidence: 10
    // tokens need 6 pairs, 7 tokens need 5.
    const bool confident = !pairs.empty() && pairs.size() * 5 >= larger * 3; // at least 60 %
    if (confident) {
        std::vector<std::string> separators = candidate.separators;
        bool replaced = false;
        auto restore = [&](std::size_t candidateIndex, std::size_t originalIndex) {
            if (candidateIndex < separators.size() && originalIndex < original.separators.size() &&
                shouldRestoreSeparator(original.separators[originalIndex],
                                       separators[candidateIndex])) {
                separators[candidateIndex] = original.separators[originalIndex];
                replaced = true;
            }
        };
        // With equal counts, gap k is taken to be the same gap in both texts, so a break is
        // restored even beside a word that was replaced.
        if (original.tokens.size() == candidate.tokens.size()) {
            for (std::size_t k = 0; k < separators.size(); ++k) {
                restore(k, k);
            }
        }
        for (std::size_t k = 1; k < pairs.size(); ++k) {
            const auto& p = pairs[k - 1];
            const auto& q = pairs[k];
            // Only when two matched tokens are direct neighbours in both texts is the gap between
            // them certainly the same one. Gaps already filled above are skipped, since they now
            // hold a line break.
            if (q.original == p.original + 1 && q.candidate == p.candidate + 1) {
                restore(p.candidate, p.original);
            }
        }
        if (replaced) {
            return candidate.rendered(separators);
        }
        // Reached only if direct copying changed nothing, so estimated breaks are never mixed with
        // copied ones.
        if (auto text = tokenBoundaryNewlineFallback(original, candidate, pairs)) {
            return *text;
        }
    }
    return sentenceAlignedNewlineFallback(originalText, candidateText).value_or(unchanged);
}

} // namespace RewriteLayoutReconciler

} // namespace murla
