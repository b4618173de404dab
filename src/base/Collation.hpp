#pragma once

// Sorting texts for people: the order of a locale's collation at secondary strength, so letter
// case does not count but accents do ("apple" and "Apple" tie, "é" follows "e").

#include "base/Locale.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace murla {

class TextCollator {
public:
    // The locale's collation, or the root collation when ICU has none for it.
    explicit TextCollator(std::string_view localeIdentifier = currentLocaleIdentifier());
    ~TextCollator();
    TextCollator(TextCollator&&) noexcept;
    TextCollator& operator=(TextCollator&&) noexcept;

    // Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace murla
