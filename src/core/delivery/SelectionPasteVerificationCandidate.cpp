/*
 * Predicts the whole value of a text element after a replacement, then judges a value read back
 * against that prediction. The builder validates the range and the original text, splices in
 * UTF-16 and converts the result to UTF-8. The finished candidate needs nothing further from the
 * builder.
 */
#include "core/delivery/SelectionPasteVerificationCandidate.hpp"

#include "base/Unicode.hpp"

namespace murla {

std::optional<SelectionPasteVerificationCandidate>
SelectionPasteVerificationCandidateBuilder::candidate(std::string_view fullValue,
                                                      UTF16TextRange selectedRange,
                                                      std::string_view originalSelectedText,
                                                      std::string_view replacementText) const {
    if (replacementText.empty()) {
        return std::nullopt;
    }
    const auto maximum = maximumValueLength;
    const auto valueLength = static_cast<std::int64_t>(unicode::utf16Length(fullValue));
    const auto location = selectedRange.location;
    const auto length = selectedRange.length;
    // The range end is tested by subtraction, after location is known to lie within the value, so
    // that location + length cannot overflow.
    if (valueLength > maximum || location < 0 || length < 0 ||
        (length < 1 && !originalSelectedText.empty()) || location > valueLength ||
        valueLength - location < length) {
        return std::nullopt;
    }
    // Compared in UTF-16 so that a range cutting a surrogate pair is seen as the half it holds.
    const std::u16string value = unicode::toUtf16(fullValue);
    const auto begin = static_cast<std::size_t>(location);
    const auto count = static_cast<std::size_t>(length);
    if (std::u16string_view(value).substr(begin, count) != unicode::toUtf16(originalSelectedText)) {
        return std::nullopt;
    }
    const std::u16string replacement = unicode::toUtf16(replacementText);
    const auto n = static_cast<std::int64_t>(replacement.size());
    // What remains outside the range plus the replacement must fit the maximum, again compared
    // without adding.
    if (n > maximum || maximum - n < valueLength - length) {
        return std::nullopt;
    }
    std::u16string expected;
    expected.reserve(value.size() - count + replacement.size());
    // Replacing range (6, 5) of "hello world" with "there" expects "hello there" and puts the
    // insertion point at 6 + 5 = 11.
    expected.append(value, 0, begin).append(replacement).append(value, begin + count);
    std::optional<std::string> withoutPlaceholder;
    if (fullValue == "\n" && location == 0 && length == 0) {
        withoutPlaceholder = std::string(replacementText);
    }
    return SelectionPasteVerificationCandidate{std::string(fullValue), unicode::toUtf8(expected),
                                               UTF16TextRange(location + n, 0),
                                               std::move(withoutPlaceholder)};
}

bool SelectionPasteVerificationCandidate::isExpected(std::string_view value) const {
    // Canonical equality accepts an element that stores "é" as "e" plus a combining accent, or the
    // reverse.
    return unicode::canonicallyEqual(value, expectedValue) ||
           (expectedValueWithoutPlaceholder &&
            unicode::canonicallyEqual(value, *expectedValueWithoutPlaceholder));
}

} // namespace murla
