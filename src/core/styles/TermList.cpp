/*
 * Splits typed text into pieces and turns pieces into a bounded list without repeats.
 * splitTermList keeps empty pieces, and normalizedTermList drops them. Both excluded and wanted
 * terms go through normalizedListTerm, so they are compared in the same form.
 */
#include "core/styles/TermList.hpp"

#include "base/Unicode.hpp"

#include <unordered_set>

namespace murla {

std::vector<Text> splitTermList(std::string_view text) {
    std::vector<Text> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\n,", start);
        // At the last piece `end` is npos, and substr limits the huge length to what is left.
        // "a,,b" gives "a", "" and "b"; empty text gives one empty piece.
        pieces.emplace_back(unicode::trim(text.substr(start, end - start)));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

std::string normalizedListTerm(std::string_view term, std::size_t maximumCharacters) {
    // With a limit of 3, "ab cd" is cut to "ab " and the last trim leaves "ab".
    return unicode::trimEnd(unicode::graphemePrefix(
        unicode::trim(unicode::collapseWhiteSpace(term)), maximumCharacters));
}

std::vector<Text> normalizedTermList(const std::vector<Text>& terms, std::size_t maximumTerms,
                                     std::size_t maximumTermCharacters, bool isCaseSensitive,
                                     const std::vector<Text>& excluding) {
    const auto key = [&](const std::string& term) {
        return isCaseSensitive ? Text(term) : Text(unicode::toLower(term));
    };
    // Repeats are found on the cut term: two long terms that share their first characters would
    // otherwise both survive as equal entries, and a second pass would merge them.
    std::unordered_set<Text> seen;
    for (const auto& excluded : excluding) {
        seen.insert(key(normalizedListTerm(excluded, maximumTermCharacters)));
    }
    std::vector<Text> out;
    for (const auto& raw : terms) {
        if (out.size() >= maximumTerms) {
            break;
        }
        std::string term = normalizedListTerm(raw, maximumTermCharacters);
        // The order matters: insert also records the key, so a blank is rejected before it gets
        // there.
        if (term.empty() || !seen.insert(key(term)).second) {
            continue;
        }
        out.emplace_back(std::move(term));
    }
    return out;
}

} // namespace murla
