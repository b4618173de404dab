#pragma once

// What a text element's whole value must read after a selection in it is replaced, so that a
// write whose own answer cannot be trusted is confirmed by reading the element back.

#include "base/UTF16TextRange.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct SelectionPasteVerificationCandidate {
    std::string originalValue;     // the whole value before the write
    std::string expectedValue;     // the whole value expected after it
    UTF16TextRange insertionPoint; // after the inserted text, length 0
    // An empty paragraph of a rich-text editor (Gecko's, as in Thunderbird's composer) reads as
    // one line break: the placeholder that keeps the empty line open, which the first text
    // written there replaces. Written at its start, the value may then read as the text alone.
    std::optional<std::string> expectedValueWithoutPlaceholder;

    // Whether `value` is what the write was expected to leave.
    bool isExpected(std::string_view value) const;

    bool operator==(const SelectionPasteVerificationCandidate&) const = default;
};

struct SelectionPasteVerificationCandidateBuilder {
    // Longest value, before or after, worth comparing whole (UTF-16 units).
    std::int64_t maximumValueLength = 1'000'000;

    // None when the replacement is empty, either value would be longer than the maximum, the
    // range does not lie inside the value, or the value does not hold the original text there
    // (a range ending inside a surrogate pair never does).
    std::optional<SelectionPasteVerificationCandidate>
    candidate(std::string_view fullValue, UTF16TextRange selectedRange,
              std::string_view originalSelectedText, std::string_view replacementText) const;
};

} // namespace murla
