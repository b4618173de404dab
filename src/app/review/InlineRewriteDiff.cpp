/*
 * Turns the hunks of a diff into styled text runs and maps clicks on them back to hunks. In the
 * inlined form the runs of a changed hunk carry its id, which linkFor writes as a link and
 * changedHunkForLink resolves again. Rejected hunks show their original text in each form, so the
 * caller passes the current set of rejected ids on every render. No state is kept between calls.
 */
#include "app/review/InlineRewriteDiff.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murla::InlineRewriteDiff {

namespace {

constexpr std::size_t kToolTipSideLimit = 80;

std::string toolTipSide(std::string_view text) {
    std::string trimmed = unicode::trim(text);
    // The prefix length is used as a byte offset but falls on a grapheme boundary, so the cut
    // can't split a multi-byte character. A side of exactly 80 characters keeps its full text and
    // gets no ellipsis.
    const std::size_t within = unicode::graphemePrefixLength(trimmed, kToolTipSideLimit);
    if (within < trimmed.size()) {
        return trimmed.substr(0, within) + "\u2026";
    }
    return trimmed;
}

InlineRewriteDiffRun baseRun(std::string text) {
    InlineRewriteDiffRun run;
    run.text = std::move(text);
    return run;
}

// Dropping empty runs here lets render treat pure insertions and pure deletions like replacements:
// the side without text simply adds nothing.
void append(std::vector<InlineRewriteDiffRun>& runs, InlineRewriteDiffRun run) {
    if (!run.text.empty()) {
        runs.push_back(std::move(run));
    }
}

InlineRewriteDiffRun removed(InlineRewriteDiffRun run) {
    run.foreground = MurlaColor::garnet;
    run.background = MurlaColor::garnetSoft;
    run.strikethrough = true;
    return run;
}

InlineRewriteDiffRun inserted(InlineRewriteDiffRun run) {
    run.foreground = MurlaColor::accent2;
    run.background = MurlaColor::accentSoft;
    return run;
}

} // namespace

std::vector<InlineRewriteDiffRun> render(const std::vector<DiffHunk>& hunks,
                                         const std::set<int>& rejectedHunkIDs,
                                         std::optional<int> focusedHunkID,
                                         InlineRewriteDiffRepresentation representation) {
    std::vector<InlineRewriteDiffRun> runs;
    for (const auto& hunk : hunks) {
        // Unchanged text looks the same in all three forms and carries no link, so it is settled
        // before the switch.
        if (!hunk.isChanged()) {
            append(runs, baseRun(hunk.revisedText()));
            continue;
        }
        const bool rejected = rejectedHunkIDs.count(hunk.id) > 0;
        std::string original = hunk.originalText();
        std::string revised = hunk.revisedText();
        switch (representation) {
        case InlineRewriteDiffRepresentation::after:
            if (rejected) {
                auto run = baseRun(std::move(original));
                run.foreground = MurlaColor::inkSoft;
                append(runs, std::move(run));
            } else {
                append(runs, inserted(baseRun(std::move(revised))));
            }
            break;
        case InlineRewriteDiffRepresentation::before:
            if (rejected) {
                auto run = baseRun(std::move(original));
                run.foreground = MurlaColor::inkSoft;
                append(runs, std::move(run));
            } else {
                auto run = removed(baseRun(std::move(original)));
                // The Before side shows the old text alone, so it keeps the removed colours but
                // not the strikethrough that removed() sets.
                run.strikethrough = false;
                append(runs, std::move(run));
            }
            break;
        case InlineRewriteDiffRepresentation::inlined: {
            InlineRewriteDiffRun link;
            link.linkHunkId = hunk.id;
            link.toolTip = toolTip(hunk, rejected);
            // An empty focusedHunkID compares unequal to every id, so nothing is underlined
            // without a focus.
            link.underline = focusedHunkID == hunk.id;
            if (rejected) {
                // A rejected insertion has no original text, and its empty run would be dropped,
                // leaving nothing to click to restore it. The proposed text behind an arrow stands
                // in for it.
                link.text = !original.empty() ? original : "\u21B6 " + revised;
                link.foreground = MurlaColor::inkSoft;
                link.background = MurlaColor::bg2;
                append(runs, std::move(link));
                break;
            }
            // Must be worked out before the moves below, which leave both strings unspecified.
            const bool both = !original.empty() && !revised.empty();
            // Copied while the text is still empty, so the old and the new run share one id,
            // tooltip and underline, and a click on either toggles the same hunk.
            auto oldRun = link;
            oldRun.text = std::move(original);
            append(runs, removed(std::move(oldRun)));
            if (both) {
                // The separator is a plain run, so it has no link or colour, and it is left out
                // when one side is empty, where it would add a stray space.
                append(runs, baseRun(" "));
            }
            link.text = std::move(revised);
            append(runs, inserted(std::move(link)));
            break;
        }
        }
    }
    return runs;
}

std::string toolTip(const DiffHunk& hunk, bool rejected) {
    return std::string(rejected ? "Restore" : "Reject") +
           " change. Before: " + toolTipSide(hunk.originalText()) +
           ". After: " + toolTipSide(hunk.revisedText()) + ".";
}

std::string linkFor(int hunkId) {
    return std::string(kLinkScheme) + std::to_string(hunkId);
}

std::optional<long long> hunkIdFromLink(std::string_view link) {
    if (link.substr(0, kLinkScheme.size()) != kLinkScheme) {
        return std::nullopt;
    }
    std::string_view host = link.substr(kLinkScheme.size());
    host = host.substr(0, std::min(host.size(), host.find_first_of("/?#")));
    bool negative = false;
    if (!host.empty() && (host.front() == '+' || host.front() == '-')) {
        negative = host.front() == '-';
        host.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone "+" or "-" is refused as well as an empty host.
    if (host.empty()) {
        return std::nullopt;
    }
    // Accumulated as a negative number so the most negative 64-bit value still fits.
    long long value = 0;
    constexpr long long lowest = std::numeric_limits<long long>::min();
    for (char c : host) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tests for overflow before the multiplication. At -922337203685477580 a further digit 8
        // passes and lands exactly on the lowest value, while a 9 has the bound
        // -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart in 64 bits, so negating it would overflow;
        // 9223372036854775808 is valid only with a minus sign.
        if (value == lowest) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::optional<DiffHunk> changedHunkForLink(const std::vector<DiffHunk>& hunks,
                                           std::string_view link) {
    const auto id = hunkIdFromLink(link);
    if (!id) {
        return std::nullopt;
    }
    for (const auto& hunk : hunks) {
        // The link's number stays 64 bits wide here; narrowing it to int first could make an
        // oversized number match a real hunk.
        if (hunk.id == *id && hunk.isChanged()) {
            return hunk;
        }
    }
    return std::nullopt;
}

double height(double usedTextHeight) {
    // A used height of 20 gives 24 and is raised to 28; 30.2 gives 34.2 and is rounded up to 35.
    return std::max(kMinimumHeight, std::ceil(usedTextHeight + 2 * kVerticalInset));
}

} // namespace murla::InlineRewriteDiff
