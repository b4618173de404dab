#pragma once

// ICU regular expressions over UTF-8 text. Matching runs on UTF-16 and reports ranges in UTF-16
// code units, the unit selection records exchange. Every match runs with a time limit; running
// out of it throws RegexTimeout, which callers over outside text must treat as a failure (fail
// closed), never as "no match".

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class RegexTimeout : public std::runtime_error {
public:
    RegexTimeout() : std::runtime_error("regular expression ran out of time") {}
};

// Thrown by the constructor for a pattern ICU does not accept.
class RegexPatternError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct RegexOptions {
    bool caseInsensitive = false;
    bool dotMatchesLineSeparators = false;
    bool anchorsMatchLines = false;
};

// A range of UTF-16 code units.
struct Utf16Range {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};

struct RegexMatch {
    Utf16Range range;
    // Capture groups 1..n; absent when the group did not take part in the match.
    std::vector<std::optional<Utf16Range>> groups;
};

class Regex {
public:
    // ICU "steps" of the match engine, on the order of milliseconds each.
    static constexpr std::int32_t kDefaultTimeLimit = 2000;

    explicit Regex(std::string_view pattern, RegexOptions options = {},
                   std::int32_t timeLimit = kDefaultTimeLimit);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // All non-overlapping matches, left to right.
    std::vector<RegexMatch> matches(std::string_view text) const;
    // The same over text already in UTF-16, so that several patterns run over one conversion.
    std::vector<RegexMatch> matches(std::u16string_view text) const;
    // The matches inside the given regions of the text (ascending, not overlapping), each region
    // searched as a search of the whole text passes through it: lookaround and word boundaries
    // see past its edges, anchors hold only at the text's ends. When every match of the pattern
    // is known to lie wholly inside one of the regions, these are exactly the whole text's
    // matches, found without visiting the rest.
    std::vector<RegexMatch> matchesWithin(std::u16string_view text,
                                          const std::vector<Utf16Range>& regions) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    bool contains(std::string_view text) const;
    // Replaces every match; the template understands "$n" group references and "\$".
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace murla
