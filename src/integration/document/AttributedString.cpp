/*
 * Keeps a UTF-16 text beside a list of attribute spans that store lengths only, so a span's
 * location is the sum of the lengths before it. The lengths must add up to the size of the text,
 * which is why text and spans change together. Edits inside the text go through replaceSpans,
 * which cuts at both ends of the range, swaps in one new span and lets coalesce restore the merged
 * form; appending only has to look at the last span.
 */
#include "integration/document/AttributedString.hpp"

#include "base/Unicode.hpp"

#include <stdexcept>

namespace murla {

AttributedString::AttributedString(std::u16string text, const TextAttributes& attributes)
    : text_(std::move(text)) {
    // Empty text gets no span, so empty strings compare equal whatever attributes were passed.
    if (!text_.empty()) {
        spans_.push_back({text_.size(), attributes});
    }
}

AttributedString AttributedString::fromUtf8(std::string_view text,
                                            const TextAttributes& attributes) {
    return AttributedString(unicode::toUtf16(text), attributes);
}

std::string AttributedString::utf8() const {
    return unicode::toUtf8(text_);
}

std::string AttributedString::utf8(std::size_t location, std::size_t length) const {
    return unicode::toUtf8(std::u16string_view(text_).substr(location, length));
}

void AttributedString::append(std::u16string_view text, const TextAttributes& attributes) {
    if (text.empty()) {
        return;
    }
    text_ += text;
    if (!spans_.empty() && spans_.back().attributes == attributes) {
        spans_.back().length += text.size();
    } else {
        spans_.push_back({text.size(), attributes});
    }
}

void AttributedString::append(const AttributedString& other) {
    for (const auto& run : other.runs()) {
        append(std::u16string_view(other.text_).substr(run.location, run.length), run.attributes);
    }
}

std::vector<AttributedString::Run> AttributedString::runs() const {
    std::vector<Run> out;
    out.reserve(spans_.size());
    std::size_t location = 0;
    for (const auto& span : spans_) {
        out.push_back({location, span.length, span.attributes});
        location += span.length;
    }
    return out;
}

// With spans of 5 and 3, index 5 falls in the second span and index 8 throws. The reference points
// into spans_, so a later edit can invalidate it.
const TextAttributes& AttributedString::attributesAt(std::size_t index) const {
    std::size_t end = 0;
    for (const auto& span : spans_) {
        end += span.length;
        if (index < end) {
            return span.attributes;
        }
    }
    throw std::out_of_range("attributed string index out of range");
}

std::size_t AttributedString::splitAt(std::size_t position) {
    std::size_t start = 0;
    for (std::size_t index = 0; index < spans_.size(); ++index) {
        if (position == start) {
            return index;
        }
        const std::size_t end = start + spans_[index].length;
        if (position < end) {
            // With spans of 5 and 3, position 6 shortens the second to 1, inserts a tail of 2
            // after it and returns index 2.
            Span tail{end - position, spans_[index].attributes};
            spans_[index].length = position - start;
            spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(tail));
            return index + 1;
        }
        start = end;
    }
    return spans_.size();
}

// Skipping empty spans lets their neighbours meet: lengths 3, 0 and 4 with equal outer attributes
// become one span of 7.
void AttributedString::coalesce() {
    std::vector<Span> merged;
    for (auto& span : spans_) {
        if (span.length == 0) {
            continue;
        }
        if (!merged.empty() && merged.back().attributes == span.attributes) {
            merged.back().length += span.length;
        } else {
            merged.push_back(std::move(span));
        }
    }
    spans_ = std::move(merged);
}

void AttributedString::replaceSpans(std::size_t location, std::size_t length, Span span) {
    // Comparing with the space left avoids a sum of location and length that could wrap around.
    if (location > text_.size() || length > text_.size() - location) {
        throw std::out_of_range("attributed string range out of range");
    }
    // The second cut lies at or after the first, so it cannot shift the index already found. For a
    // zero length both indices agree and the erase removes nothing.
    const std::size_t first = splitAt(location);
    const std::size_t last = splitAt(location + length);
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(first),
                 spans_.begin() + static_cast<std::ptrdiff_t>(last));
    spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(first), std::move(span));
    coalesce();
}

void AttributedString::replaceCharacters(std::size_t location, std::size_t length,
                                         std::u16string_view text) {
    // A copy, because replaceSpans rewrites the spans it is taken from. At the end of the text the
    // last character supplies it; empty text leaves the defaults.
    TextAttributes inherited;
    if (location < text_.size()) {
        inherited = attributesAt(location);
    } else if (location > 0 && location == text_.size()) {
        inherited = attributesAt(location - 1);
    }
    // Must precede the text change: the range check compares with the old size, and if it throws
    // the text is still untouched.
    replaceSpans(location, length, Span{text.size(), std::move(inherited)});
    text_.replace(location, length, text);
}

void AttributedString::setAttributes(std::size_t location, std::size_t length,
                                     const TextAttributes& attributes) {
    replaceSpans(location, length, Span{length, attributes});
}

} // namespace murla
