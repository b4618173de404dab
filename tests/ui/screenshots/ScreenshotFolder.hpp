#pragma once

// Where the screen checks leave their images (build/<preset>/screenshots/<area>/).

#include <filesystem>
#include <string>

namespace murla::test {

inline std::filesystem::path screenshotFolder(const std::string& area) {
    return std::filesystem::path(MURLA_SCREENSHOTS_DIR) / area;
}

} // namespace murla::test
