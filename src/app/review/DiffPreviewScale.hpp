#pragma once

// When a rewrite changes so much of a text that marking words in place stops helping, and so
// which display style a preview gets.

#include "app/review/DiffPreviewDisplayStyle.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <string_view>
#include <vector>

namespace murla {

namespace DiffPreviewScale {

// Nothing under 120 characters is broad. Otherwise broad when the changed span (the longer of
// its two sides) is at least 80 characters and half the text, or, with 8 or more changed hunks,
// a third of it. The text's scale is the longer of the selection and the revision.
bool isBroadRewrite(std::string_view original, const std::vector<DiffHunk>& hunks);

} // namespace DiffPreviewScale

// Fix marks words in place, Translate shows the new text alone, Native marks words in place
// unless the rewrite is broad, then compares Before and After.
DiffPreviewDisplayStyle rewritePreviewDisplayStyle(WritingActionKind kind,
                                                   std::string_view selectedText,
                                                   const std::vector<DiffHunk>& hunks);

} // namespace murla
