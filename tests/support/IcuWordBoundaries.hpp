#pragma once

// Word boundaries straight from ICU over a whole text (the root locale's rules), which the
// application's own word segmentation must reproduce.

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace murla::test {

// Byte offsets of every boundary after the start, the end of the text included.
inline std::vector<std::size_t> icuWordBoundaries(std::string_view text) {
    thread_local const std::unique_ptr<icu::BreakIterator> words = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    words->setText(ut, status);
    std::vector<std::size_t> out;
    for (int32_t b = words->next(); b != icu::BreakIterator::DONE; b = words->next()) {
        out.push_back(static_cast<std::size_t>(b));
    }
    utext_close(ut);
    return out;
}

} // namespace murla::test
