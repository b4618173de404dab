#include "core/rewrite/RewriteSmallFixFilter.hpp"

#include "base/Regex.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/CommonSubsequence.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murla {

namespace {

using Filter = RewriteSmallFixFilter;

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

char32_t firstScalar(std::string_view character) {
    std::size_t index = 0;
    return character.empty() ? U'\0' : unicode::nextScalar(character, index);
}

bool isWhiteSpaceCharacter(std::string_view character) {
    return unicode::isWhiteSpace(firstScalar(character));
}

bool isLetterCharacter(std::string_view character) {
    return unicode::isAlphabetic(firstScalar(character));
}

bool isLetterOrNumber(char32_t scalar) {
    if (scalar < 0x80) {
        return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') ||
               (scalar >= '0' && scalar <= '9');
    }
    return unicode::isAlphabetic(scalar) || unicode::hasNumericType(scalar);
}

bool isLetterOrNumberCharacter(std::string_view character) {
    return isLetterOrNumber(firstScalar(character));
}

// Whether a character of the segment starts with a letter or number. The first scalar always
// starts a character, and a segment without any such scalar has no such character, so only the
// rare rest (a letter behind a leading underscore or mark) needs the segment split.
bool holdsLetterOrNumberCharacter(std::string_view segment) {
    if (isLetterOrNumberCharacter(segment)) {
        return true;
    }
    bool anyScalar = false;
    for (std::size_t i = 0; i < segment.size() && !anyScalar;) {
        anyScalar = isLetterOrNumber(unicode::nextScalar(segment, i));
    }
    if (!anyScalar) {
        return false;
    }
    const auto characters = unicode::graphemes(segment);
    return std::any_of(characters.begin(), characters.end(), isLetterOrNumberCharacter);
}

// A piece of the text to put in place of [begin, end).
struct Replacement {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// Replacements in text order, none overlapping.
std::string applying(std::string_view text, const std::vector<Replacement>& replacements) {
    std::string out(text);
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        out.replace(it->begin, it->end - it->begin, it->text);
    }
    return out;
}

// --- Words ------------------------------------------------------------------------------------

struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view text;
    // Composed and case-folded, to compare words regardless of case and composition.
    std::string_view canonicalText;
};

// A long text has a word every few bytes: a deque grows without copying what it holds.
using Words = std::deque<Word>;

bool isAsciiLowerCaseOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
}

// The words of one text, made on first use: splitting a text into words is the costliest step of
// the filter, and several steps look at the same text. A word that folding leaves as it is (most
// are) is its own canonical text; only the others are stored.
class WordList {
public:
    explicit WordList(std::string_view text) : text_(text) {}
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;

    std::string_view text() const { return text_; }

    const Words& words() {
        if (!words_) {
            words_.emplace();
            unicode::forEachWordSegment(text_, [this](const unicode::WordSegment& segment) {
                if (!holdsLetterOrNumberCharacter(segment.text)) {
                    return;
                }
                std::string_view canonical = segment.text;
                if (!isAsciiLowerCaseOnly(segment.text)) {
                    canonical = folded_.emplace_back(unicode::foldCase(segment.text));
                }
                words_->push_back({segment.byteOffset, segment.byteOffset + segment.byteLength,
                                   segment.text, canonical});
            });
        }
        return *words_;
    }

private:
    std::string_view text_;
    std::optional<Words> words_;
    std::deque<std::string> folded_; // a deque never moves what it holds
};

// --- Step 1: dash separators ------------------------------------------------------------------

struct DashOccurrence {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view text;
    std::optional<std::string_view> previousWord; // canonical texts
    std::optional<std::string_view> nextWord;
};

// Byte length of the dash character starting at `at`, or 0. Each dash begins a UTF-8 sequence, and
// no ill-formed sequence before it can swallow its first byte.
std::size_t dashLengthAt(std::string_view text, std::size_t at) {
    for (auto dash : Filter::dashCharacters) {
        if (text.substr(at, dash.size()) == dash) {
            return dash.size();
        }
    }
    return 0;
}

// Runs of dash characters, each dash a character of its own (a mark on it makes it something
// else), found by their bytes and checked for character boundaries at both ends.
std::vector<DashOccurrence> dashOccurrences(WordList& list) {
    const std::string_view text = list.text();
    std::vector<DashOccurrence> out;
    std::size_t wordCursor = 0;
    std::optional<std::size_t> runBegin;
    std::size_t runEnd = 0;
    auto closeRun = [&] {
        if (!runBegin) {
            return;
        }
        const std::size_t begin = *runBegin;
        const std::size_t end = runEnd;
        runBegin.reset();
        const Words& textWords = list.words();
        DashOccurrence occurrence{begin, end, text.substr(begin, end - begin), {}, {}};
        // Runs come in text order, so the word cursor only moves forwards.
        while (wordCursor < textWords.size() && textWords[wordCursor].end <= begin) {
            ++wordCursor;
        }
        if (wordCursor > 0) {
            occurrence.previousWord = textWords[wordCursor - 1].canonicalText;
        }
        for (std::size_t w = wordCursor; w < textWords.size(); ++w) {
            if (textWords[w].begin >= end) {
                occurrence.nextWord = textWords[w].canonicalText;
                break;
            }
        }
        out.push_back(std::move(occurrence));
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char byte = text[at];
        if (byte != '-' && byte != '\xE2') {
            continue;
        }
        const std::size_t length = dashLengthAt(text, at);
        if (length == 0 || !unicode::isGraphemeBoundary(text, at) ||
            !unicode::isGraphemeBoundary(text, at + length)) {
            continue;
        }
        if (runBegin && runEnd != at) {
            closeRun();
        }
        if (!runBegin) {
            runBegin = at;
        }
        runEnd = at + length;
        at += length - 1;
    }
    closeRun();
    return out;
}

bool holdsLongDash(std::string_view run) {
    return run.find("\u2013") != std::string_view::npos ||
           run.find("\u2014") != std::string_view::npos;
}

std::string restoringDashSeparators(WordList& candidate, WordList& original,
                                    RewriteSmallFixFilterResult& result) {
    const std::vector<DashOccurrence> candidateDashes = dashOccurrences(candidate);
    if (candidateDashes.empty()) {
        return std::string(candidate.text());
    }
    const std::vector<DashOccurrence> originalDashes = dashOccurrences(original);
    std::vector<bool> used(originalDashes.size(), false);
    std::vector<Replacement> replacements;
    for (const auto& dash : candidateDashes) {
        std::optional<std::size_t> match;
        for (std::size_t i = 0; i < originalDashes.size(); ++i) {
            if (!used[i] && originalDashes[i].previousWord == dash.previousWord &&
                originalDashes[i].nextWord == dash.nextWord) {
                match = i;
                break;
            }
        }
        if (match) {
            used[*match] = true;
            if (originalDashes[*match].text != dash.text) {
                replacements.push_back(
                    {dash.begin, dash.end, std::string(originalDashes[*match].text)});
                ++result.restoredDashSeparatorCount;
            }
        } else if (holdsLongDash(dash.text)) {
            replacements.push_back({dash.begin, dash.end, "-"});
            ++result.normalizedLongDashCount;
        }
    }
    return applying(candidate.text(), replacements);
}

// --- Step 2: casing ---------------------------------------------------------------------------

std::string restoringAlignedCasing(WordList& candidate, WordList& original,
                                   RewriteSmallFixFilterResult& result) {
    const Words& originalWords = original.words();
    const Words& candidateWords = candidate.words();
    if (originalWords.empty() || candidateWords.empty()) {
        return std::string(candidate.text());
    }
    // Compare small integers rather than strings while aligning.
    std::unordered_map<std::string_view, int> ids;
    auto idsOf = [&ids](const Words& list) {
        std::vector<int> out;
        out.reserve(list.size());
        for (const auto& word : list) {
            out.push_back(
                ids.try_emplace(word.canonicalText, static_cast<int>(ids.size())).first->second);
        }
        return out;
    };
    const std::vector<int> originalIds = idsOf(originalWords);
    const std::vector<int> candidateIds = idsOf(candidateWords);

    std::vector<Replacement> replacements;
    for (const auto& [o, c] : CommonSubsequence(originalIds, candidateIds).pairs()) {
        const Word& originalWord = originalWords[o];
        const Word& candidateWord = candidateWords[c];
        if (originalWord.canonicalText != candidateWord.canonicalText) {
            break;
        }
        if (unicode::canonicallyEqual(originalWord.text, candidateWord.text)) {
            continue;
        }
        // The pronoun "I" is a correction worth keeping.
        if (originalWord.text == "i" && candidateWord.text == "I") {
            continue;
        }
        replacements.push_back(
            {candidateWord.begin, candidateWord.end, std::string(originalWord.text)});
    }
    result.restoredCasingCount += static_cast<int>(replacements.size());
    return applying(candidate.text(), replacements);
}

// --- Lines and their final characters ---------------------------------------------------------

struct LogicalLine {
    std::string content;
    std::string separator;
};

std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    if (text[at] == '\r') {
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    if (text[at] == '\n') {
        return 1;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
        return 3;
    }
    return 0;
}

std::vector<LogicalLine> logicalLines(std::string_view text) {
    std::vector<LogicalLine> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = lineBreakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        lines.push_back(
            {std::string(text.substr(start, i - start)), std::string(text.substr(i, length))});
        i += length;
        start = i;
    }
    lines.push_back({std::string(text.substr(start)), {}});
    return lines;
}

std::string joined(const std::vector<LogicalLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line.content;
        out += line.separator;
    }
    return out;
}

// A character of a line and where it starts.
struct LineCharacter {
    std::size_t begin = 0;
    std::string_view text;
};

// The character before the one starting at `begin` (> 0). Lines are read from their end only as
// far as a rule looks, never split whole.
LineCharacter characterBefore(std::string_view content, std::size_t begin) {
    const auto text = unicode::graphemeBefore(content, begin);
    return {begin - text.size(), text};
}

// The last character of a line that is neither white space nor a closing quote or bracket.
std::optional<LineCharacter> terminalContent(std::string_view content) {
    for (std::size_t end = content.size(); end > 0;) {
        const LineCharacter character = characterBefore(content, end);
        if (!isWhiteSpaceCharacter(character.text) &&
            !isOneOf(character.text, Filter::closingDelimiters)) {
            return character;
        }
        end = character.begin;
    }
    return std::nullopt;
}

bool isSentencePunctuation(std::string_view character) {
    return isOneOf(character, Filter::terminalSentencePunctuationCharacters);
}

// The line with the character replaced by `text` (removed when empty).
std::string replacingCharacter(std::string_view content, const LineCharacter& character,
                               std::string_view text) {
    std::string out(content);
    out.replace(character.begin, character.text.size(), text);
    return out;
}

// The sentence punctuation a line ends with, before any closing quotes and trailing blanks.
std::optional<std::string> finalSentencePunctuation(std::string_view content) {
    const auto terminal = terminalContent(content);
    if (!terminal || !isSentencePunctuation(terminal->text)) {
        return std::nullopt;
    }
    return std::string(terminal->text);
}

// Calls edit(final punctuation of the original line, candidate line content) for each pair of
// lines at the same position; texts with different line counts are not compared at all.
template <class Edit>
std::string editingLines(std::string_view candidate, std::string_view original, Edit edit) {
    const std::vector<LogicalLine> originalLines = logicalLines(original);
    std::vector<LogicalLine> lines = logicalLines(candidate);
    if (originalLines.size() != lines.size()) {
        return std::string(candidate);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        edit(finalSentencePunctuation(originalLines[i].content), lines[i].content);
    }
    return joined(lines);
}

// --- Step 3: final punctuation ----------------------------------------------------------------

std::string restoringTerminalSentencePunctuation(std::string_view candidate,
                                                 std::string_view original,
                                                 RewriteSmallFixFilterResult& result) {
    return editingLines(candidate, original,
                        [&](const std::optional<std::string>& punctuation, std::string& content) {
                            if (!punctuation) {
                                return;
                            }

                            // "?." and the like: a period after other final punctuation goes. A
                            // period after a period stays, or an ellipsis written as three periods
                            // would lose one.
                            auto terminal = terminalContent(content);
                            if (terminal && terminal->begin > 0 && terminal->text == ".") {
                                const auto previous =
                                    characterBefore(content, terminal->begin).text;
                                if (previous != "." && isSentencePunctuation(previous)) {
                                    content = replacingCharacter(content, *terminal, "");
                                    ++result.restoredTerminalPunctuationCount;
                                    terminal = terminalContent(content);
                                }
                            }
                            if (!terminal) {
                                return;
                            }
                            if (!isSentencePunctuation(terminal->text)) {
                                content = replacingCharacter(
                                    content, *terminal, std::string(terminal->text) + *punctuation);
                                ++result.restoredTerminalPunctuationCount;
                            } else if (terminal->text != *punctuation) {
                                content = replacingCharacter(content, *terminal, *punctuation);
                                ++result.restoredTerminalPunctuationCount;
                            }
                        });
}

// --- Step 4: generated final periods ----------------------------------------------------------

bool isProtectedAbbreviation(std::string_view run) {
    return isOneOf(run, Filter::protectedTerminalAbbreviations);
}

// Whether the period starting at `period` ends an abbreviation ("Mr.", "e.g.") or initials
// ("J.R.").
bool terminalPeriodCompletesAbbreviation(std::string_view content, std::size_t period) {
    std::size_t start = period;
    while (start > 0) {
        const LineCharacter previous = characterBefore(content, start);
        if (previous.text != "." && !isLetterCharacter(previous.text)) {
            break;
        }
        start = previous.begin;
    }
    if (start == period) {
        return false;
    }
    const std::string run = unicode::toLower(content.substr(start, period - start));
    if (isProtectedAbbreviation(run)) {
        return true;
    }
    std::size_t pieces = 0;
    std::size_t pieceStart = 0;
    const auto runCharacters = unicode::graphemes(run);
    for (std::size_t i = 0; i <= runCharacters.size(); ++i) {
        if (i < runCharacters.size() && runCharacters[i] != ".") {
            continue;
        }
        if (i > pieceStart) {
            if (i - pieceStart != 1) {
                return false;
            }
            ++pieces;
        }
        pieceStart = i + 1;
    }
    return pieces >= 2;
}

// Backticks standing as characters of their own before `end`.
std::size_t backtickCount(std::string_view content, std::size_t end) {
    std::size_t count = 0;
    for (auto at = content.find('`'); at != std::string_view::npos && at < end;
         at = content.find('`', at + 1)) {
        if (unicode::isGraphemeBoundary(content, at) &&
            unicode::isGraphemeBoundary(content, at + 1)) {
            ++count;
        }
    }
    return count;
}

std::string removingGeneratedTerminalPeriods(std::string_view candidate, std::string_view original,
                                             RewriteSmallFixFilterResult& result) {
    return editingLines(candidate, original,
                        [&](const std::optional<std::string>& punctuation, std::string& content) {
                            // A line the user ended with punctuation keeps whatever the earlier
                            // step gave it.
                            if (punctuation) {
                                return;
                            }
                            const auto terminal = terminalContent(content);
                            if (!terminal || terminal->text != ".") {
                                return;
                            }
                            if (terminal->begin > 0) {
                                const auto previous =
                                    characterBefore(content, terminal->begin).text;
                                if (previous == "." || previous == "\u2026") {
                                    return;
                                }
                            }
                            if (backtickCount(content, terminal->begin) % 2 != 0) {
                                return; // the period sits inside an open code span
                            }
                            if (terminalPeriodCompletesAbbreviation(content, terminal->begin)) {
                                return;
                            }
                            std::string without = replacingCharacter(content, *terminal, "");
                            if (unicode::trim(without).empty()) {
                                return;
                            }
                            content = std::move(without);
                            ++result.removedTerminalPeriodCount;
                        });
}

// --- RewriteStub ------------------------------------------------------------------------------

const Regex& whiteSpaceRuns() {
    static const Regex regex("\\s+");
    return regex;
}

const Regex& testSentence() {
    static const Regex regex("^I\\s+testing\\s+how\\s+it\\s+work([.!?])?$",
                             RegexOptions{.caseInsensitive = true});
    return regex;
}

bool endsWithSentencePunctuation(std::string_view text) {
    return !text.empty() && std::string_view(".!?").find(text.back()) != std::string_view::npos;
}

std::string capitalizedWithFinalPunctuation(std::string_view text) {
    std::string out = unicode::capitalizeFirst(text);
    if (!endsWithSentencePunctuation(out)) {
        out += '.';
    }
    return out;
}

} // namespace

bool RewriteSmallFixFilterResult::didChange() const {
    return restoredCasingCount > 0 || removedTerminalPeriodCount > 0 ||
           restoredTerminalPunctuationCount > 0 || restoredDashSeparatorCount > 0 ||
           normalizedLongDashCount > 0;
}

RewriteSmallFixFilterResult RewriteSmallFixFilter::filter(std::string_view candidate,
                                                          std::string_view original) const {
    RewriteSmallFixFilterResult result;
    WordList candidateWords(candidate);
    WordList originalWords(original);
    std::string text = restoringDashSeparators(candidateWords, originalWords, result);
    std::optional<WordList> changedWords;
    if (text != candidate) {
        changedWords.emplace(text);
    }
    text = restoringAlignedCasing(changedWords ? *changedWords : candidateWords, originalWords,
                                  result);
    text = restoringTerminalSentencePunctuation(text, original, result);
    text = removingGeneratedTerminalPeriods(text, original, result);
    result.text = std::move(text);
    result.removedInitialCapitalization = result.restoredCasingCount > 0;
    result.removedFinalPeriod = result.removedTerminalPeriodCount > 0;
    return result;
}

std::optional<std::string> RewriteStub::obviousShortGrammarCorrection(std::string_view text) {
    const std::string trimmed = unicode::trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    try {
        const std::string collapsed = whiteSpaceRuns().replaceAll(trimmed, " ");
        const std::string corrected =
            testSentence().replaceAll(collapsed, "I'm testing how it works$1");
        if (corrected == collapsed) {
            return std::nullopt;
        }
        std::string result = capitalizedWithFinalPunctuation(corrected);
        if (result == text) {
            return std::nullopt;
        }
        return result;
    } catch (const RegexTimeout&) {
        return std::nullopt;
    }
}

std::string RewriteStub::polish(std::string_view text) {
    const std::string trimmed = unicode::trim(text);
    if (trimmed.empty()) {
        return std::string(text);
    }
    std::string collapsed;
    try {
        collapsed = whiteSpaceRuns().replaceAll(trimmed, " ");
        collapsed = testSentence().replaceAll(collapsed, "I'm testing how it works$1");
    } catch (const RegexTimeout&) {
        // Both patterns are linear, so this does not happen in practice; a plain collapse is
        // the same tidy-up without the test-sentence correction.
        collapsed = unicode::collapseWhiteSpace(trimmed);
    }
    return capitalizedWithFinalPunctuation(collapsed);
}

} // namespace murla
