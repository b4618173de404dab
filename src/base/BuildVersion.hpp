#pragma once

// The version and build number this program was built as: the project version and the
// MURLA_BUILD_NUMBER CMake cache variable, each "unknown" when the build did not say. Only
// BuildVersion.cpp sees them, so a new build number recompiles one file.

#include <string_view>

namespace murla {

std::string_view appVersion();
std::string_view buildNumber();

} // namespace murla
