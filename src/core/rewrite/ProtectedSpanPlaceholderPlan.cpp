#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"

#include "base/Regex.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace murla {

namespace {

constexpr std::string_view kObjectReplacementCharacter = "\xEF\xBF\xBC"; // U+FFFC

// What every match of a pattern is known to look like, so that a search can pass over the rest of
// a text: one stretch of characters that may belong to a match (every non-ASCII character may),
// holding `required`. A pattern without a scope is searched everywhere.
struct MatchScope {
    bool (*mayHold)(char16_t asciiCharacter) = nullptr;
    char16_t required = 0;
};

struct PatternPass {
    ProtectedSpanKind kind;
    std::string_view pattern;
    RegexOptions options;
    MatchScope scope;
};

using AsciiSet = std::array<bool, 128>;

constexpr AsciiSet asciiSet(std::string_view members, bool complement = false) {
    AsciiSet set{};
    for (auto& member : set) {
        member = complement;
    }
    for (char c : members) {
        set[static_cast<std::size_t>(c)] = !complement;
    }
    return set;
}

// Address characters, case-insensitively: letters, digits, "._%+-" and the "@" every one holds.
constexpr AsciiSet kAddressCharacters =
    asciiSet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._%+-@");
// A bare domain's path runs to white space or a bracket, so only those (and of the white space
// only what every definition of \s includes) end a stretch.
constexpr AsciiSet kBareDomainCharacters = asciiSet(" \t\n\f\r<>()", true);

bool mayHoldAddress(char16_t c) {
    return kAddressCharacters[c];
}

bool mayHoldBareDomain(char16_t c) {
    return kBareDomainCharacters[c];
}

// Run in this order; an earlier pass wins every overlap, so an address inside code stays code
// and a domain inside a link is not found twice.
const std::array<PatternPass, 6> kPatternPasses{{
    {ProtectedSpanKind::fencedCodeBlock,
     R"(^[ \t]*(```|~~~)[^\r\n]*(?:\r?\n|\r).*?(?:\r?\n|\r)[ \t]*\1[ \t]*(?=$|\r?\n))",
     RegexOptions{.dotMatchesLineSeparators = true, .anchorsMatchLines = true},
     {}},
    {ProtectedSpanKind::inlineCode, R"((?<!`)`[^`\r\n]+`(?!`))", {}, {}},
    {ProtectedSpanKind::emailAddress,
     R"((?i)\b[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b)",
     {},
     {mayHoldAddress, u'@'}},
    {ProtectedSpanKind::url, R"((?i)\b(?:https?://|www\.)[^\s<>()]+)", {}, {}},
    {ProtectedSpanKind::url,
     R"((?i)(?<![@#])\b(?:[A-Z0-9](?:[A-Z0-9\-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,24}(?:/[^\s<>()]*)?\b)",
     {},
     {mayHoldBareDomain, u'.'}},
    {ProtectedSpanKind::mentionReference,
     R"((?i)(?:<(?:(?:[@#][A-Z0-9][A-Z0-9._-]{1,80}(?:\|[^>\r\n]{1,80})?)|(?:!(?:here|channel|everyone|subteam\^[A-Z0-9][A-Z0-9._-]{1,80}(?:\|[^>\r\n]{1,80})?)))>|(?<![\w.-])[@#][A-Z](?:[A-Z0-9_]|[.-](?=[A-Z0-9_])){1,63}(?![\w-]|\.[A-Z0-9_])))",
     {},
     {}},
}};

// Spans found so far: non-empty and never overlapping one another, kept in order so that a new
// span is checked against the one place it could overlap rather than against all of them.
class TakenSpans {
public:
    bool overlaps(const ProtectedSpan& span) const {
        // Disjoint spans in location order end in order too: the first that ends after the new
        // span starts is the only candidate.
        const auto it = std::upper_bound(sorted_.begin(), sorted_.end(), span.location,
                                         [](std::int64_t location, const ProtectedSpan& taken) {
                                             return location < taken.endLocation();
                                         });
        return it != sorted_.end() && it->overlaps(span);
    }

    void add(const std::vector<ProtectedSpan>& spans) {
        const auto middle = sorted_.insert(sorted_.end(), spans.begin(), spans.end());
        std::inplace_merge(sorted_.begin(), middle, sorted_.end());
    }

    std::vector<ProtectedSpan> take() { return std::move(sorted_); }

private:
    std::vector<ProtectedSpan> sorted_;
};

// An object replacement character counts only as a character of its own (not when a mark rides
// on it); its bytes cannot occur inside another sequence, so a byte search finds every candidate.
std::vector<ProtectedSpan> embeddedObjectPlaceholderSpans(std::string_view text) {
    std::vector<ProtectedSpan> spans;
    std::size_t counted = 0;
    std::int64_t offset = 0; // UTF-16 position of `counted`
    for (auto at = text.find(kObjectReplacementCharacter); at != std::string_view::npos;
         at = text.find(kObjectReplacementCharacter, at + kObjectReplacementCharacter.size())) {
        const std::size_t end = at + kObjectReplacementCharacter.size();
        if (!unicode::isGraphemeBoundary(text, at) || !unicode::isGraphemeBoundary(text, end)) {
            continue;
        }
        offset +=
            static_cast<std::int64_t>(unicode::utf16Length(text.substr(counted, at - counted)));
        counted = at;
        spans.emplace_back(ProtectedSpanKind::embeddedObjectPlaceholder, offset, 1);
    }
    return spans;
}

struct CompiledPass {
    ProtectedSpanKind kind;
    std::optional<Regex> regex; // empty when ICU refused the pattern: the pass finds nothing
    MatchScope scope;
};

// Every text classified runs all passes, so each pattern is compiled once for the process.
const std::vector<CompiledPass>& compiledPasses() {
    static const std::vector<CompiledPass> passes = [] {
        std::vector<CompiledPass> out;
        for (const auto& pass : kPatternPasses) {
            CompiledPass compiled{pass.kind, std::nullopt, pass.scope};
            try {
                compiled.regex.emplace(pass.pattern, pass.options);
            } catch (const RegexPatternError&) {
            }
            out.push_back(std::move(compiled));
        }
        return out;
    }();
    return passes;
}

// The stretches of the text a match of the scope can lie in.
std::vector<Utf16Range> regionsInScope(std::u16string_view text, const MatchScope& scope) {
    std::vector<Utf16Range> regions;
    std::size_t start = 0;
    bool holdsRequired = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool inside = i < text.size() && (text[i] >= 0x80 || scope.mayHold(text[i]));
        if (inside) {
            holdsRequired = holdsRequired || text[i] == scope.required;
            continue;
        }
        if (holdsRequired) {
            regions.push_back({start, i - start});
        }
        start = i + 1;
        holdsRequired = false;
    }
    return regions;
}

std::vector<ProtectedSpan> regexSpans(const CompiledPass& pass, std::u16string_view text,
                                      const TakenSpans& excluding) {
    if (!pass.regex) {
        return {};
    }
    // RegexTimeout propagates: fail closed.
    const auto matches = pass.scope.mayHold
                             ? pass.regex->matchesWithin(text, regionsInScope(text, pass.scope))
                             : pass.regex->matches(text);
    std::vector<ProtectedSpan> spans;
    for (const auto& match : matches) {
        ProtectedSpan span(pass.kind, static_cast<std::int64_t>(match.range.location),
                           static_cast<std::int64_t>(match.range.length));
        if (!span.isEmpty() && !excluding.overlaps(span)) {
            spans.push_back(span);
        }
    }
    return spans;
}

// Maps the UTF-16 positions of spans onto byte offsets of a text, accepting only positions between
// user-perceived characters. Positions are usually asked in ascending order, so a cursor walks the
// text once; a position behind the cursor starts the walk again from the beginning.
class CharacterBoundaries {
public:
    explicit CharacterBoundaries(std::string_view text) : text_(text) {}

    // Byte range of the span, or nothing when it does not fall on character boundaries.
    std::optional<std::pair<std::size_t, std::size_t>> byteRange(const ProtectedSpan& span) {
        // Decoded spans keep whatever was stored; one reaching past the largest position must
        // be refused before its end is even computed.
        if (span.location < 0 || span.length <= 0 ||
            span.length > std::numeric_limits<std::int64_t>::max() - span.location) {
            return std::nullopt;
        }
        const auto start = byteOffset(static_cast<std::size_t>(span.location));
        const auto end = byteOffset(static_cast<std::size_t>(span.endLocation()));
        if (!start || !end) {
            return std::nullopt;
        }
        return std::make_pair(*start, *end);
    }

private:
    std::optional<std::size_t> byteOffset(std::size_t utf16) {
        if (utf16 < utf16_) {
            utf16_ = 0;
            byte_ = 0;
        }
        while (utf16_ < utf16 && byte_ < text_.size()) {
            if (static_cast<unsigned char>(text_[byte_]) < 0x80) {
                ++byte_;
                ++utf16_;
            } else {
                utf16_ += unicode::nextScalar(text_, byte_) > 0xFFFF ? 2 : 1;
            }
        }
        if (utf16_ != utf16 || !unicode::isGraphemeBoundary(text_, byte_)) {
            return std::nullopt;
        }
        return byte_;
    }

    std::string_view text_;
    std::size_t utf16_ = 0; // the cursor, always at the start of a scalar
    std::size_t byte_ = 0;
};

constexpr std::string_view kTokenStart = "[[MURLA_PROTECTED_";
constexpr std::string_view kTokenEnd = "]]";

// The kind as tokens spell it: raw values are lower-case ASCII.
std::string tokenKind(ProtectedSpanKind kind) {
    std::string out(rawValue(kind));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// `avoiding` is the source text, or empty when it holds no token start at all (then no token can
// occur in it and the search for each would only cost time).
std::string placeholderToken(ProtectedSpanKind kind, int ordinal, std::string_view avoiding,
                             const std::set<std::string>& usedPlaceholders) {
    const std::string stem =
        std::string(kTokenStart) + tokenKind(kind) + "_" + std::to_string(ordinal);
    auto isFree = [&](const std::string& token) {
        return avoiding.find(token) == std::string_view::npos && !usedPlaceholders.count(token);
    };
    std::string token = stem + "]]";
    for (int n = 2; !isFree(token); ++n) {
        token = stem + "_" + std::to_string(n) + "]]";
    }
    return token;
}

// Tokens as build() makes them: they start alike and end at their first "]]", so one scan finds
// every occurrence of every token, and no two occurrences overlap.
bool isPlanToken(std::string_view token) {
    return token.starts_with(kTokenStart) && token.find(kTokenEnd) == token.size() - 2;
}

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A restored stretch that cannot hold, start or end a token, and cannot lie inside one, so putting
// stretches back one token after another or all in one pass gives the same text.
bool isInertStretch(std::string_view stretch) {
    return stretch.find_first_of("[]") == std::string_view::npos &&
           !std::all_of(stretch.begin(), stretch.end(), isTokenCharacter);
}

std::size_t occurrences(std::string_view text, std::string_view token) {
    if (token.empty()) {
        return 0;
    }
    std::size_t count = 0;
    for (auto at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
        ++count;
    }
    return count;
}

void replaceAll(std::string& text, std::string_view token, std::string_view replacement) {
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token, at + replacement.size())) {
        text.replace(at, token.size(), replacement);
    }
}

// restoredText() in one scan of the answer, for the plans build() makes; nothing when the plan's
// tokens or stretches need the token-by-token replacement to keep its exact result.
std::optional<std::string>
restoredInOnePass(const std::vector<ProtectedSpanPlaceholder>& placeholders,
                  std::string_view rewrittenText, std::string_view originalText) {
    std::unordered_map<std::string_view, std::size_t> indexOfToken;
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
        if (!isPlanToken(placeholders[i].placeholder) ||
            !indexOfToken.emplace(placeholders[i].placeholder, i).second) {
            return std::nullopt;
        }
    }
    // (offset in the answer, placeholder index), in answer order
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::vector<std::size_t> counts(placeholders.size(), 0);
    for (auto at = rewrittenText.find(kTokenStart); at != std::string_view::npos;) {
        const auto end = rewrittenText.find(kTokenEnd, at + kTokenStart.size());
        if (end == std::string_view::npos) {
            break;
        }
        const auto candidate = rewrittenText.substr(at, end + kTokenEnd.size() - at);
        if (const auto hit = indexOfToken.find(candidate); hit != indexOfToken.end()) {
            ++counts[hit->second];
            found.emplace_back(at, hit->second);
            at = rewrittenText.find(kTokenStart, at + candidate.size());
        } else {
            at = rewrittenText.find(kTokenStart, at + 1);
        }
    }
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
        if (counts[i] == 0) {
            throw ProtectedSpanPlaceholderError::missing(placeholders[i].placeholder);
        }
        if (counts[i] > 1) {
            throw ProtectedSpanPlaceholderError::duplicated(placeholders[i].placeholder);
        }
    }
    CharacterBoundaries boundaries(originalText);
    std::vector<std::string_view> stretches;
    stretches.reserve(placeholders.size());
    for (const auto& entry : placeholders) {
        const auto range = boundaries.byteRange(entry.span);
        if (!range) {
            throw ProtectedSpanPlaceholderError::invalidRange(entry.span);
        }
        stretches.push_back(originalText.substr(range->first, range->second - range->first));
        if (!isInertStretch(stretches.back())) {
            return std::nullopt;
        }
    }
    std::string result;
    result.reserve(rewrittenText.size() + originalText.size());
    std::size_t copied = 0;
    for (const auto& [at, index] : found) {
        result.append(rewrittenText.substr(copied, at - copied));
        result.append(stretches[index]);
        copied = at + placeholders[index].placeholder.size();
    }
    result.append(rewrittenText.substr(copied));
    return result;
}

} // namespace

std::vector<ProtectedSpan> classifyProtectedSpans(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    TakenSpans taken;
    taken.add(embeddedObjectPlaceholderSpans(text));
    const std::u16string units = unicode::toUtf16(text); // converted once for every pass
    for (const auto& pass : compiledPasses()) {
        taken.add(regexSpans(pass, units, taken));
    }
    // Every pass keeps only non-empty spans clear of those taken before, so they come out in
    // order and disjoint. The patterns match code points, so a match can end inside a
    // user-perceived character (an address followed by a combining mark or a skin-tone
    // modifier). Such a span is kept as it is: a plan over it refuses the selection, which is
    // safer than sending the address to the model unprotected, where it may come back altered.
    return taken.take();
}

bool containsProtectedReference(std::string_view text) {
    const auto spans = classifyProtectedSpans(text);
    return std::any_of(spans.begin(), spans.end(), [](const ProtectedSpan& span) {
        return span.kind == ProtectedSpanKind::emailAddress || span.kind == ProtectedSpanKind::url;
    });
}

// --- errors ------------------------------------------------------------------------------------

ProtectedSpanPlaceholderError
ProtectedSpanPlaceholderError::invalidRange(const ProtectedSpan& span) {
    return {Case::invalidSpanRange, span};
}

ProtectedSpanPlaceholderError
ProtectedSpanPlaceholderError::overlapping(const ProtectedSpan& span) {
    return {Case::overlappingSpan, span};
}

ProtectedSpanPlaceholderError ProtectedSpanPlaceholderError::missing(std::string placeholder) {
    return {Case::missingPlaceholder, std::move(placeholder)};
}

ProtectedSpanPlaceholderError ProtectedSpanPlaceholderError::duplicated(std::string placeholder) {
    return {Case::duplicatedPlaceholder, std::move(placeholder)};
}

std::optional<ProtectedSpan> ProtectedSpanPlaceholderError::span() const {
    if (const auto* span = std::get_if<ProtectedSpan>(&payload_)) {
        return *span;
    }
    return std::nullopt;
}

std::optional<std::string> ProtectedSpanPlaceholderError::placeholder() const {
    if (const auto* token = std::get_if<std::string>(&payload_)) {
        return *token;
    }
    return std::nullopt;
}

const char* ProtectedSpanPlaceholderError::what() const noexcept {
    switch (case_) {
    case Case::invalidSpanRange:
        return "protected span does not map onto the text";
    case Case::overlappingSpan:
        return "protected spans overlap";
    case Case::missingPlaceholder:
        return "protected placeholder missing from the rewritten text";
    case Case::duplicatedPlaceholder:
        return "protected placeholder repeated in the rewritten text";
    }
    return "protected span placeholder error";
}

bool ProtectedSpanPlaceholderError::operator==(const ProtectedSpanPlaceholderError& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
}

// --- plan --------------------------------------------------------------------------------------

ProtectedSpanPlaceholderPlan ProtectedSpanPlaceholderPlan::build(std::string_view text,
                                                                 std::vector<ProtectedSpan> spans) {
    std::stable_sort(spans.begin(), spans.end());
    CharacterBoundaries boundaries(text);
    const std::string_view avoiding =
        text.find(kTokenStart) == std::string_view::npos ? std::string_view() : text;
    ProtectedSpanPlaceholderPlan plan;
    std::string prompt;
    std::set<std::string> used;
    std::map<ProtectedSpanKind, int> ordinals;
    std::size_t cursor = 0;
    for (const auto& span : spans) {
        const auto range = boundaries.byteRange(span);
        if (!range) {
            throw ProtectedSpanPlaceholderError::invalidRange(span);
        }
        if (range->first < cursor) {
            throw ProtectedSpanPlaceholderError::overlapping(span);
        }
        const int ordinal = ++ordinals[span.kind];
        std::string token = placeholderToken(span.kind, ordinal, avoiding, used);
        used.insert(token);
        prompt.append(text.substr(cursor, range->first - cursor));
        prompt += token;
        plan.placeholders.push_back({span, std::move(token)});
        cursor = range->second;
    }
    prompt.append(text.substr(cursor));
    plan.promptText = std::move(prompt);
    return plan;
}

ProtectedSpanPlaceholderPlan ProtectedSpanPlaceholderPlan::build(std::string_view text) {
    return build(text, classifyProtectedSpans(text));
}

std::optional<ProtectedSpanPlaceholderPlan>
ProtectedSpanPlaceholderPlan::protectedReferencePlan(std::string_view text) {
    std::vector<ProtectedSpan> references;
    for (const auto& span : classifyProtectedSpans(text)) {
        if (span.kind == ProtectedSpanKind::emailAddress || span.kind == ProtectedSpanKind::url) {
            references.push_back(span);
        }
    }
    if (references.empty()) {
        return std::nullopt;
    }
    return build(text, std::move(references));
}

std::string ProtectedSpanPlaceholderPlan::restoredText(std::string_view rewrittenText,
                                                       std::string_view originalText) const {
    if (placeholders.empty()) {
        return std::string(rewrittenText);
    }
    if (auto restored = restoredInOnePass(placeholders, rewrittenText, originalText)) {
        return std::move(*restored);
    }
    // Every token is checked before any is replaced, so a broken answer is refused whole.
    for (const auto& entry : placeholders) {
        const std::size_t count = occurrences(rewrittenText, entry.placeholder);
        if (count == 0) {
            throw ProtectedSpanPlaceholderError::missing(entry.placeholder);
        }
        if (count > 1) {
            throw ProtectedSpanPlaceholderError::duplicated(entry.placeholder);
        }
    }
    CharacterBoundaries boundaries(originalText);
    std::string result(rewrittenText);
    for (const auto& entry : placeholders) {
        const auto range = boundaries.byteRange(entry.span);
        if (!range) {
            throw ProtectedSpanPlaceholderError::invalidRange(entry.span);
        }
        replaceAll(result, entry.placeholder,
                   originalText.substr(range->first, range->second - range->first));
    }
    return result;
}

std::string ProtectedSpanPlaceholderPlan::metadataSummary() const {
    if (placeholders.empty()) {
        return "protected placeholders: none";
    }
    std::string summary = "protected placeholders: ";
    bool first = true;
    for (const auto kind : allCases<ProtectedSpanKind>()) {
        const auto count =
            std::count_if(placeholders.begin(), placeholders.end(),
                          [&](const auto& entry) { return entry.span.kind == kind; });
        if (count == 0) {
            continue;
        }
        summary += (first ? "" : ",") + std::string(rawValue(kind)) + "=" + std::to_string(count);
        first = false;
    }
    return summary;
}

} // namespace murla
