// The word diff and the small-fix filter over a pair of texts (original, then revision, split at
// the first NUL byte; each cut to 4 KiB). Both arrive as valid UTF-8 in the application (selections
// from the desktop, model output repaired by the generator), so invalid bytes are repaired first.
//
// Promises: the diff's tokens rebuild the original exactly and the revision up to canonical
// equivalence; rejecting every hunk gives the original back, rejecting none the revision;
// hasChanges agrees with canonical equivalence; the filter's word segments fall exactly where ICU
// puts word boundaries over the whole text.

#include "FuzzTarget.hpp"

#include "base/Text.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/RewriteSmallFixFilter.hpp"

#include "support/IcuWordBoundaries.hpp"

#include <set>
#include <vector>

namespace {

constexpr std::size_t kMaximumText = 4096;

void checkWordSegments(std::string_view text) {
    std::vector<std::size_t> ends;
    murla::unicode::forEachWordSegment(text, [&ends](const murla::unicode::WordSegment& segment) {
        ends.push_back(segment.byteOffset + segment.byteLength);
    });
    murla::fuzz::require(ends == murla::test::icuWordBoundaries(text),
                         "word segments end at ICU's word boundaries");
}

} // namespace

MURLA_FUZZ_TARGET(TextPairs) {
    using murla::fuzz::require;
    const auto [originalBytes, revisedBytes] = murla::fuzz::splitPair(data);
    const std::string original = murla::unicode::repairUtf8(originalBytes.substr(0, kMaximumText));
    const std::string revised = murla::unicode::repairUtf8(revisedBytes.substr(0, kMaximumText));

    const auto tokens = murla::DiffEngine::diffWords(original, revised);
    std::string rebuiltOriginal;
    std::string rebuiltRevision;
    for (const auto& token : tokens) {
        if (token.operation != murla::DiffOperation::insert) {
            rebuiltOriginal += token.text.str();
        }
        if (token.operation != murla::DiffOperation::remove) {
            rebuiltRevision += token.text.str();
        }
    }
    require(rebuiltOriginal == original, "the tokens rebuild the original");
    require(murla::Text(rebuiltRevision) == murla::Text(revised),
            "the tokens rebuild the revision");

    const auto hunks = murla::DiffEngine::hunks(tokens);
    std::set<int> every;
    for (const auto& hunk : hunks) {
        every.insert(hunk.id);
    }
    require(murla::DiffEngine::revisedText(hunks, every) == original,
            "rejecting every hunk gives the original");
    require(murla::Text(murla::DiffEngine::revisedText(hunks, {})) == murla::Text(revised),
            "rejecting no hunk gives the revision");
    require(murla::DiffEngine::hasChanges(original, revised) !=
                (murla::Text(original) == murla::Text(revised)),
            "hasChanges is false exactly for equivalent texts");

    checkWordSegments(original);
    checkWordSegments(revised);
    (void)murla::RewriteSmallFixFilter{}.filter(revised, original);
}
