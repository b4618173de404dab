/*
 * Chooses how a rewrite preview is drawn from the kind of action and, for native rewrites alone,
 * from how much text the hunks change. Lengths are grapheme counts, so an accented letter or an
 * emoji weighs as one character. Both functions read nothing but their arguments.
 */
#include "app/review/DiffPreviewScale.hpp"

#include "base/Unicode.hpp"

#include <algorithm>

namespace murla {

namespace DiffPreviewScale {

bool isBroadRewrite(std::string_view original, const std::vector<DiffHunk>& hunks) {
    std::size_t revisedLength = 0;
    std::size_t changedOriginal = 0;
    std::size_t changedRevised = 0;
    std::size_t changedCount = 0;
    for (const auto& hunk : hunks) {
        const std::size_t revised = unicode::graphemeCount(hunk.revisedText());
        revisedLength += revised;
        if (hunk.isChanged()) {
            ++changedCount;
            changedOriginal += unicode::graphemeCount(hunk.originalText());
            changedRevised += revised;
        }
    }
    // Revised length is summed over the unchanged hunks too, so the hunks must cover the whole
    // text for this scale to be right.
    const std::size_t scale = std::max(unicode::graphemeCount(original), revisedLength);
    if (scale < 120) {
        return false;
    }
    const std::size_t span = std::max(changedOriginal, changedRevised);
    if (span >= 80 && 2 * span >= scale) {
        return true;
    }
    if (changedCount < 8) {
        return false;
    }
    // With a scale of 300 and a span of 100, the half test fails (200 < 300), but eight changed
    // hunks make it broad, since 300 >= 300.
    return 3 * span >= scale;
}

} // namespace DiffPreviewScale

DiffPreviewDisplayStyle rewritePreviewDisplayStyle(WritingActionKind kind,
                                                   std::string_view selectedText,
                                                   const std::vector<DiffHunk>& hunks) {
    switch (kind) {
    case WritingActionKind::edit:
        return DiffPreviewDisplayStyle::inlineDiff;
    case WritingActionKind::translate:
        return DiffPreviewDisplayStyle::replacement;
    case WritingActionKind::native:
        return DiffPreviewScale::isBroadRewrite(selectedText, hunks)
                   ? DiffPreviewDisplayStyle::comparison
                   : DiffPreviewDisplayStyle::inlineDiff;
    }
    return DiffPreviewDisplayStyle::inlineDiff;
}

} // namespace murla
