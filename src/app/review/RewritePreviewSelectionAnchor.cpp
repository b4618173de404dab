/*
 * Records where a selection is on screen by asking the accessibility layer for bounds. capture()
 * reads the selected and visible ranges, make() clips one to the other and picks the characters to
 * probe, and usable() drops rectangles without area. The element and window frames are collected
 * as well, giving placement coarser choices when the exact bounds do not help.
 */
#include "app/review/RewritePreviewSelectionAnchor.hpp"

#include <algorithm>

namespace murla {

std::string RewritePreviewSelectionAnchor::diagnosticSummary() const {
    // Names the most precise source captured, in the order placement tries them. Placement may
    // still settle on a later one if a rectangle lies on no screen.
    const char* source = !exactRects.empty()  ? "exact_selection"
                         : focusedElementRect ? "focused_element"
                         : focusedWindowRect  ? "focused_window"
                                              : "unavailable";
    return std::string("source=") + source +
           " exact_candidates=" + std::to_string(exactRects.size());
}

std::optional<RewritePreviewSelectionAnchorRangePlan>
RewritePreviewSelectionAnchorRangePlan::make(UTF16TextRange selectedRange,
                                             std::optional<UTF16TextRange> visibleRange) {
    const auto selectedEnd = selectedRange.upperBound();
    if (selectedRange.location < 0 || selectedRange.length <= 0 || !selectedEnd) {
        return std::nullopt;
    }
    std::int64_t start = selectedRange.location;
    std::int64_t end = *selectedEnd;
    // Without a visible range the selection stays unclipped, but one that is present and invalid
    // rejects the plan. Selecting 10 to 20 with 15 to 40 visible leaves 15 to 20, so range has
    // length 5.
    if (visibleRange) {
        const auto visibleEnd = visibleRange->upperBound();
        if (visibleRange->location < 0 || visibleRange->length <= 0 || !visibleEnd) {
            return std::nullopt;
        }
        start = std::max(start, visibleRange->location);
        end = std::min(end, *visibleEnd);
        if (start >= end) {
            return std::nullopt;
        }
    }
    RewritePreviewSelectionAnchorRangePlan plan;
    plan.range = UTF16TextRange(start, end - start);
    // A single character is both first and last, so it is probed once rather than twice.
    if (end - start == 1) {
        plan.probeRanges = {UTF16TextRange(start, 1)};
    } else {
        // The end is exclusive, hence end - 1: for 15 to 20 the probes are 19 and 15. The order
        // matters because placement keeps the earlier rectangle when both have equal room.
        plan.probeRanges = {UTF16TextRange(end - 1, 1), UTF16TextRange(start, 1)};
    }
    return plan;
}

namespace RewritePreviewSelectionAnchorCapture {

namespace {

std::optional<PanelRect> usable(const std::optional<ScreenRect>& rect) {
    // The negated comparisons also reject NaN, which a plain <= 0 test would let through.
    if (!rect || !(rect->width > 0) || !(rect->height > 0)) {
        return std::nullopt;
    }
    return PanelRect{rect->x, rect->y, rect->width, rect->height};
}

} // namespace

std::optional<RewritePreviewSelectionAnchor> capture(Accessibility& accessibility,
                                                     const AccessibleElement& focusedElement,
                                                     std::optional<pid_t> targetProcessID) {
    RewritePreviewSelectionAnchor anchor;
    const auto selected = accessibility.rangeAttribute(focusedElement, "AXSelectedTextRange");
    if (selected) {
        const auto visible =
            accessibility.rangeAttribute(focusedElement, "AXVisibleCharacterRange");
        if (const auto plan = RewritePreviewSelectionAnchorRangePlan::make(*selected, visible)) {
            for (const auto& probe : plan->probeRanges) {
                if (auto rect = usable(accessibility.boundsForRange(focusedElement, probe))) {
                    anchor.exactRects.push_back(*rect);
                }
            }
            // The whole range is read only when neither probe gave a usable rectangle; one
            // successful probe is enough to skip it.
            if (anchor.exactRects.empty()) {
                if (auto rect = usable(accessibility.boundsForRange(focusedElement, plan->range))) {
                    anchor.exactRects.push_back(*rect);
                }
            }
        }
    }
    // Read even when exact bounds were found, because placement may later discard those as being
    // on no screen.
    anchor.focusedElementRect = usable(accessibility.frame(focusedElement));
    if (targetProcessID) {
        if (const auto window = accessibility.focusedWindow(*targetProcessID)) {
            anchor.focusedWindowRect = usable(accessibility.frame(*window));
        }
    }
    // Guarantees that a returned anchor holds at least one rectangle.
    if (anchor.exactRects.empty() && !anchor.focusedElementRect && !anchor.focusedWindowRect) {
        return std::nullopt;
    }
    return anchor;
}

} // namespace RewritePreviewSelectionAnchorCapture

} // namespace murla
