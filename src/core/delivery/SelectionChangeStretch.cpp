#include "core/delivery/SelectionChangeStretch.hpp"

#include "base/Unicode.hpp"
#include "core/rewrite/DiffEngine.hpp"

#include <algorithm>
#include <vector>

namespace murla {

namespace {

constexpr std::string_view kStretchObjectCharacter = "\xEF\xBF\xBC"; // U+FFFC

std::size_t stretchObjectCount(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find(kStretchObjectCharacter); at != std::string_view::npos;
         at = text.find(kStretchObjectCharacter, at + kStretchObjectCharacter.size())) {
        ++count;
    }
    return count;
}

bool stretchHoldsLineBreak(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (unicode::isLineBreak(unicode::nextScalar(text, index))) {
            return true;
        }
    }
    return false;
}

std::int64_t stretchUnits(std::string_view text) {
    return static_cast<std::int64_t>(unicode::utf16Length(text));
}

// Whether `offset` lies strictly inside [start, end).
bool stretchCrosses(std::int64_t start, std::int64_t end, std::int64_t offset) {
    return start < offset && offset < end;
}

SelectionChangeStretchPlan refused(SelectionApplyFailureReason reason) {
    return {std::nullopt, reason};
}

} // namespace

namespace SelectionChangeStretchPlanner {

SelectionChangeStretchPlan plan(std::string_view original, std::string_view revised,
                                UTF16TextRange selection,
                                const std::optional<AccessibleTextStructure>& structure) {
    using R = SelectionApplyFailureReason;
    // An object character stands for something the text cannot rebuild: one more or one less is
    // an object lost or a literal character written where an object stood.
    if (stretchObjectCount(original) != stretchObjectCount(revised)) {
        return refused(R::changeLosesObject);
    }

    const std::vector<DiffToken> tokens = DiffEngine::diffWords(original, revised);
    const auto changed = [](const DiffToken& token) {
        return token.operation != DiffOperation::equal;
    };
    const auto first = std::find_if(tokens.begin(), tokens.end(), changed);
    if (first == tokens.end()) {
        // Nothing to change: the whole selection, as the user accepted it.
        SelectionChangeStretch whole{UTF16TextRange(0, stretchUnits(original)),
                                     std::string(original), std::string(revised)};
        return {std::move(whole), std::nullopt};
    }
    auto begin = static_cast<std::size_t>(first - tokens.begin());
    auto end = static_cast<std::size_t>(
        tokens.rend() - std::find_if(tokens.rbegin(), tokens.rend(), changed)); // one past

    const auto sides = [&](std::size_t from, std::size_t to) {
        std::pair<std::string, std::string> out; // original, revised
        for (std::size_t i = from; i < to; ++i) {
            if (tokens[i].operation != DiffOperation::insert) {
                out.first += tokens[i].text.str();
            }
            if (tokens[i].operation != DiffOperation::remove) {
                out.second += tokens[i].text.str();
            }
        }
        return out;
    };
    auto middle = sides(begin, end);
    // A pure insertion or deletion still writes over at least one character, so that the
    // stretch can be selected and read back: the unchanged token before it joins (after it when
    // there is none before).
    if (middle.first.empty() || middle.second.empty()) {
        if (begin > 0) {
            --begin;
        } else if (end < tokens.size()) {
            ++end;
        }
        middle = sides(begin, end);
    }
    const std::string prefix = sides(0, begin).first;

    SelectionChangeStretch stretch{UTF16TextRange(stretchUnits(prefix), stretchUnits(middle.first)),
                                   std::move(middle.first), std::move(middle.second)};
    // With the counts equal, an object character inside the stretch was moved or is written
    // over: either way the object would be deleted.
    if (stretch.originalText.find(kStretchObjectCharacter) != std::string::npos ||
        stretch.replacementText.find(kStretchObjectCharacter) != std::string::npos) {
        return refused(R::changeLosesObject);
    }
    if (!structure) {
        return {std::move(stretch), std::nullopt};
    }

    // The element's offsets, from here on.
    const std::int64_t start = selection.location + stretch.range.location;
    const std::int64_t stop = start + stretch.range.length;
    for (const auto& object : structure->objects) {
        if (start <= object.offset && object.offset < stop) {
            return refused(R::changeLosesObject);
        }
    }
    if (structure->richDocument && (stretchHoldsLineBreak(stretch.originalText) ||
                                    stretchHoldsLineBreak(stretch.replacementText))) {
        return refused(R::changeCrossesLineBreak);
    }
    for (const std::int64_t boundary : structure->formattingBoundaries) {
        if (stretchCrosses(start, stop, boundary)) {
            return refused(R::changeCrossesFormatting);
        }
    }
    for (const UTF16TextRange& link : structure->links) {
        if (stretchCrosses(start, stop, link.location) ||
            stretchCrosses(start, stop, link.location + link.length)) {
            return refused(R::changeCrossesFormatting);
        }
    }
    return {std::move(stretch), std::nullopt};
}

} // namespace SelectionChangeStretchPlanner

} // namespace murla
