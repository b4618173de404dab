/*
 * Builds small diff hunks for the review tests and compares colours in rendered images, with a
 * tolerance for each channel.
 */
#pragma once

#include "support/ui/OffscreenApplication.hpp"

#include "core/rewrite/DiffEngine.hpp"

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <string>

namespace murla::test {

inline DiffHunk reviewEqualHunk(int id, const std::string& text) {
    return {id, {{Uuid::random(), DiffOperation::equal, Text(text)}}};
}

// An empty side adds no token, so "teh" and "the" give a removal followed by an insertion, while
// an empty removed text gives a pure insertion. Two empty texts leave a hunk without tokens.
inline DiffHunk reviewChangedHunk(int id, const std::string& removed, const std::string& inserted) {
    DiffHunk hunk{id, {}};
    if (!removed.empty()) {
        hunk.tokens.push_back({Uuid::random(), DiffOperation::remove, Text(removed)});
    }
    if (!inserted.empty()) {
        hunk.tokens.push_back({Uuid::random(), DiffOperation::insert, Text(inserted)});
    }
    return hunk;
}

// The limit is inclusive and applies to each channel alone; alpha is not compared.
inline bool colourNear(QColor actual, QColor expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Whether any pixel of the image has the colour.
inline bool imageHas(const QImage& image, QColor expected) {
    // Stops at the first match. An image without pixels gives false.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (colourNear(image.pixelColor(x, y), expected, 1)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace murla::test
