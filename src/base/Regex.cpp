#include "base/Regex.hpp"

#include "base/Unicode.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <string>

namespace murla {

namespace {

icu::UnicodeString toIcu(std::string_view utf8) {
    const std::u16string units = unicode::toUtf16(utf8);
    return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

// A read-only alias of the caller's units: matching only reads them, and they outlive the matcher.
icu::UnicodeString aliasing(std::u16string_view units) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(units.data()),
                              static_cast<int32_t>(units.size()));
}

std::string fromIcu(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Errors raised while matching. Running out of backtracking stack is the same failure as running
// out of time for a caller: the pattern could not be decided within its budget, so it must not
// be read as "no match".
[[noreturn]] void throwMatchError(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        throw RegexTimeout();
    }
    throw std::runtime_error(std::string("regular expression failed: ") + u_errorName(status));
}

Utf16Range rangeOf(const icu::RegexMatcher& matcher, int32_t group, UErrorCode& status) {
    const int32_t start = matcher.start(group, status);
    const int32_t end = matcher.end(group, status);
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
}

RegexMatch currentMatch(const icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    match.range = rangeOf(matcher, 0, status);
    const int32_t groups = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groups));
    for (int32_t g = 1; g <= groups; ++g) {
        if (matcher.start(g, status) < 0) {
            match.groups.emplace_back(std::nullopt);
        } else {
            match.groups.emplace_back(rangeOf(matcher, g, status));
        }
    }
    if (U_FAILURE(status)) {
        throwMatchError(status);
    }
    return match;
}

} // namespace

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::int32_t timeLimit = kDefaultTimeLimit;

    // A fresh matcher per call keeps const calls safe from several threads; the compiled
    // pattern is shared. `input` must outlive the matcher.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_FAILURE(status) || !m) {
            throwMatchError(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR);
        }
        m->setTimeLimit(timeLimit, status);
        if (U_FAILURE(status)) {
            throwMatchError(status);
        }
        return m;
    }
};

Regex::Regex(std::string_view pattern, RegexOptions options, std::int32_t timeLimit)
    : impl_(std::make_unique<Impl>()) {
    uint32_t flags = 0;
    if (options.caseInsensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    if (options.dotMatchesLineSeparators) {
        flags |= UREGEX_DOTALL;
    }
    if (options.anchorsMatchLines) {
        flags |= UREGEX_MULTILINE;
    }
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    impl_->pattern.reset(icu::RegexPattern::compile(toIcu(pattern), flags, where, status));
    if (U_FAILURE(status) || !impl_->pattern) {
        // The pattern itself stays out of the message: some patterns are built from user words.
        throw RegexPatternError(std::string("invalid regular expression (") + u_errorName(status) +
                                " at offset " + std::to_string(where.offset) + ")");
    }
    impl_->timeLimit = timeLimit < 0 ? 0 : timeLimit;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<RegexMatch> Regex::matches(std::string_view text) const {
    return matches(unicode::toUtf16(text));
}

std::vector<RegexMatch> Regex::matches(std::u16string_view text) const {
    const auto input = aliasing(text);
    auto m = impl_->matcher(input);
    std::vector<RegexMatch> out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status)) {
        out.push_back(currentMatch(*m));
    }
    if (U_FAILURE(status)) {
        throwMatchError(status);
    }
    return out;
}

std::vector<RegexMatch> Regex::matchesWithin(std::u16string_view text,
                                             const std::vector<Utf16Range>& regions) const {
    const auto input = aliasing(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    m->useTransparentBounds(true);
    m->useAnchoringBounds(false);
    std::vector<RegexMatch> out;
    for (const auto& region : regions) {
        m->region(static_cast<int64_t>(region.location), static_cast<int64_t>(region.end()),
                  status);
        while (U_SUCCESS(status) && m->find(status)) {
            out.push_back(currentMatch(*m));
        }
        if (U_FAILURE(status)) {
            throwMatchError(status);
        }
    }
    return out;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    const auto input = toIcu(text);
    auto m = impl_->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    if (U_FAILURE(status)) {
        throwMatchError(status);
    }
    if (!found) {
        return std::nullopt;
    }
    return currentMatch(*m);
}

bool Regex::contains(std::string_view text) const {
    return firstMatch(text).has_value();
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    const auto input = toIcu(text);
    auto m = impl_->matcher(input);
    const auto replacement = toIcu(replacementTemplate);
    // ICU's own replaceAll drops a time-out raised while searching and returns the text as if
    // nothing matched, so the search loop is spelled out to see every find's status.
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status)) {
        m->appendReplacement(result, replacement, status);
        if (U_FAILURE(status)) {
            break;
        }
    }
    if (status == U_INDEX_OUTOFBOUNDS_ERROR || status == U_REGEX_INVALID_CAPTURE_GROUP_NAME) {
        throw RegexPatternError("replacement template refers to a capture group the pattern lacks");
    }
    if (U_FAILURE(status)) {
        throwMatchError(status);
    }
    m->appendTail(result);
    return fromIcu(result);
}

} // namespace murla
