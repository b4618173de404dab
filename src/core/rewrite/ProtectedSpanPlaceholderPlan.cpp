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

struct PatternPass {
    ProtectedSpanKind kind;
    std::string_view pattern;
    RegexOptions options;
};

// Run in this order; an earlier pass wins every overlap, so an address inside code stays code
// and a domain inside a link is not found twice.
const std::array<PatternPass, 6> kPatternPasses{{
    {ProtectedSpanKind::fencedCodeBlock,
     R"(^[ \t]*(```|~~~)[^\r\n]*(?:\r?\n|\r).*?(?:\r?\n|\r)[ \t]*\1[ \t]*(?=$|\r?\n))",
     RegexOptions{.dotMatchesLineSeparators = true, .anchorsMatchLines = true}},
    {ProtectedSpanKind::inlineCode, R"((?<!`)`[^`\r\n]+`(?!`))", {}},
    {ProtectedSpanKind::emailAddress, R"((?i)\b[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b)", {}},
    {ProtectedSpanKind::url, R"((?i)\b(?:https?://|www\.)[^\s<>()]+)", {}},
    {ProtectedSpanKind::url,
     R"((?i)(?<![@#])\b(?:[A-Z0-9](?:[A-Z0-9\-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,24}(?:/[^\s<>()]*)?\b)",
     {}},
    {ProtectedSpanKind::mentionReference,
     R"((?i)(?:<(?:(?:[@#][A-Z0-9][A-Z0-9._-]{1,80}(?:\|[^>\r\n]{1,80})?)|(?:!(?:here|channel|everyone|subteam\^[A-Z0-9][A-Z0-9._-]{1,80}(?:\|[^>\r\n]{1,80})?)))>|(?<![\w.-])[@#][A-Z](?:[A-Z0-9_]|[.-](?=[A-Z0-9_])){1,63}(?![\w-]|\.[A-Z0-9_])))",
     {}},
}};

bool overlapsAny(const ProtectedSpan& span, const std::vector<ProtectedSpan>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const ProtectedSpan& other) { return span.overlaps(other); });
}

std::vector<ProtectedSpan> embeddedObjectPlaceholderSpans(std::string_view text) {
    std::vector<ProtectedSpan> spans;
    std::int64_t offset = 0;
    for (auto grapheme : unicode::graphemes(text)) {
        const auto length = static_cast<std::int64_t>(unicode::utf16Length(grapheme));
        if (grapheme == kObjectReplacementCharacter) {
            spans.emplace_back(ProtectedSpanKind::embeddedObjectPlaceholder, offset, length);
        }
        offset += length;
    }
    return spans;
}

struct CompiledPass {
    ProtectedSpanKind kind;
    std::optional<Regex> regex; // empty when ICU refused the pattern: the pass finds nothing
};

// Every text classified runs all passes, so each pattern is compiled once for the process.
const std::vector<CompiledPass>& compiledPasses() {
    static const std::vector<CompiledPass> passes = [] {
        std::vector<CompiledPass> out;
        for (const auto& pass : kPatternPasses) {
            CompiledPass compiled{pass.kind, std::nullopt};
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

std::vector<ProtectedSpan> regexSpans(const CompiledPass& pass, std::string_view text,
                                      const std::vector<ProtectedSpan>& excluding) {
    if (!pass.regex) {
        return {};
    }
    std::vector<ProtectedSpan> spans;
    for (const auto& match : pass.regex->matches(text)) { // RegexTimeout propagates: fail closed
        ProtectedSpan span(pass.kind, static_cast<std::int64_t>(match.range.location),
                           static_cast<std::int64_t>(match.range.length));
        if (!span.isEmpty() && !overlapsAny(span, excluding)) {
            spans.push_back(span);
        }
    }
    return spans;
}

std::vector<ProtectedSpan> normalized(std::vector<ProtectedSpan> spans) {
    std::stable_sort(spans.begin(), spans.end());
    std::vector<ProtectedSpan> kept;
    for (const auto& span : spans) {
        if (!span.isEmpty() && !overlapsAny(span, kept)) {
            kept.push_back(span);
        }
    }
    return kept;
}

// Grapheme boundaries of a text as (UTF-16 offset, byte offset), ascending, so a span can be
// checked and cut without ever splitting a user-perceived character.
class CharacterBoundaries {
public:
    explicit CharacterBoundaries(std::string_view text) {
        std::size_t utf16 = 0;
        std::size_t bytes = 0;
        boundaries_.emplace_back(0, 0);
        for (auto grapheme : unicode::graphemes(text)) {
            utf16 += unicode::utf16Length(grapheme);
            bytes += grapheme.size();
            boundaries_.emplace_back(utf16, bytes);
        }
    }

    // Byte range of the span, or nothing when it does not fall on character boundaries.
    std::optional<std::pair<std::size_t, std::size_t>> byteRange(const ProtectedSpan& span) const {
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
    std::optional<std::size_t> byteOffset(std::size_t utf16) const {
        const auto it = std::lower_bound(boundaries_.begin(), boundaries_.end(), utf16,
                                         [](const std::pair<std::size_t, std::size_t>& b,
                                            std::size_t v) { return b.first < v; });
        if (it == boundaries_.end() || it->first != utf16) {
            return std::nullopt;
        }
        return it->second;
    }

    std::vector<std::pair<std::size_t, std::size_t>> boundaries_;
};

std::string placeholderToken(ProtectedSpanKind kind, int ordinal, std::string_view avoiding,
                             const std::set<std::string>& usedPlaceholders) {
    const std::string stem =
        "[[MURLA_PROTECTED_" + unicode::toUpper(rawValue(kind)) + "_" + std::to_string(ordinal);
    auto isFree = [&](const std::string& token) {
        return avoiding.find(token) == std::string_view::npos && !usedPlaceholders.count(token);
    };
    std::string token = stem + "]]";
    for (int n = 2; !isFree(token); ++n) {
        token = stem + "_" + std::to_string(n) + "]]";
    }
    return token;
}

constexpr std::string_view kTokenStart = "[[MURLA_PROTECTED_";
constexpr std::string_view kTokenEnd = "]]";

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
    const CharacterBoundaries boundaries(originalText);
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
    std::vector<ProtectedSpan> spans = embeddedObjectPlaceholderSpans(text);
    for (const auto& pass : compiledPasses()) {
        auto found = regexSpans(pass, text, spans);
        spans.insert(spans.end(), found.begin(), found.end());
    }
    return normalized(std::move(spans));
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
    const CharacterBoundaries boundaries(text);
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
        std::string token = placeholderToken(span.kind, ordinal, text, used);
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
    const CharacterBoundaries boundaries(originalText);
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
