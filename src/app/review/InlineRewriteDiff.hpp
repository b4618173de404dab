#pragma once

// The word diff of a proposal as styled runs of text: removed and inserted words side by side
// (each change a link that rejects or restores it), or the Before or After side alone. The
// widget turns the runs into a document; the panel measures the same runs for its height.

#include "app/look/MurlaColor.hpp"
#include "core/rewrite/DiffEngine.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// `inline` is a keyword, so the side-by-side form is spelled `inlined`.
enum class InlineRewriteDiffRepresentation { inlined, before, after };

struct InlineRewriteDiffRun {
    std::string text;
    MurlaColor foreground = MurlaColor::ink;
    std::optional<MurlaColor> background;
    bool strikethrough = false;
    bool underline = false;
    // The changed hunk a click on this run toggles (inline form only).
    std::optional<int> linkHunkId;
    std::string toolTip;

    bool operator==(const InlineRewriteDiffRun&) const = default;
};

namespace InlineRewriteDiff {

inline constexpr std::string_view kLinkScheme = "murla-change://";
// The base font and line spacing of the diff text, in design points.
inline constexpr double kFontPointSize = 15.0;
inline constexpr double kLineSpacing = 4.0;
// Vertical inset above and below the text.
inline constexpr double kVerticalInset = 2.0;
inline constexpr double kMinimumHeight = 28.0;
// The width measured when the layout proposes none.
inline constexpr double kDefaultWidth = 600.0;

std::vector<InlineRewriteDiffRun> render(const std::vector<DiffHunk>& hunks,
                                         const std::set<int>& rejectedHunkIDs,
                                         std::optional<int> focusedHunkID,
                                         InlineRewriteDiffRepresentation representation);

// "Reject change. Before: … After: …." ("Restore" for a rejected one); each side trimmed and cut
// at 80 characters with "…".
std::string toolTip(const DiffHunk& hunk, bool rejected);

// "murla-change://<id>".
std::string linkFor(int hunkId);

// The hunk id a link names: the scheme exactly, then a decimal integer (an optional sign, digits,
// within 64 bits) up to the end or a "/", "?" or "#". None for anything else.
std::optional<long long> hunkIdFromLink(std::string_view link);

// The changed hunk of `hunks` that a click on `link` toggles, if any.
std::optional<DiffHunk> changedHunkForLink(const std::vector<DiffHunk>& hunks,
                                           std::string_view link);

// The view's height for the height the laid-out text uses: the insets added, rounded up to a
// whole point, at least 28.
double height(double usedTextHeight);

} // namespace InlineRewriteDiff

} // namespace murla
