#pragma once
// Term lists typed as free text: one term per line or separated by commas.

#include "base/Text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// Splits at every line feed and comma and trims each piece. A carriage return does not split;
// before a line feed it is trimmed away with the other white space.
std::vector<Text> splitTermList(std::string_view text);

// Inner white space collapsed to single blanks, ends trimmed, cut to `maximumCharacters`
// user-perceived characters. A cut landing on a blank is trimmed too, so a normalised term stays
// as it is when normalised again.
std::string normalizedListTerm(std::string_view term, std::size_t maximumCharacters);

// At most `maximumTerms` normalised terms, blanks dropped. Repeats are found on the whole
// normalised term (lower-cased unless case-sensitive) and the first spelling wins; a term that
// normalises like one of `excluding` is dropped.
std::vector<Text> normalizedTermList(const std::vector<Text>& terms, std::size_t maximumTerms,
                                     std::size_t maximumTermCharacters, bool isCaseSensitive,
                                     const std::vector<Text>& excluding = {});

} // namespace murla
