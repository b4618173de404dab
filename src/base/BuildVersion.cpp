/*
 * Reports the version and build number compiled in through macros, giving "unknown" for a macro
 * that is undefined or defined as an empty string.
 */
#include "base/BuildVersion.hpp"

namespace murla {

namespace {

constexpr std::string_view orUnknown(std::string_view text) {
    return text.empty() ? std::string_view("unknown") : text;
}

} // namespace

std::string_view appVersion() {
#ifdef MURLA_APP_VERSION
    return orUnknown(MURLA_APP_VERSION);
#else
    return "unknown";
#endif
}

std::string_view buildNumber() {
#ifdef MURLA_BUILD_NUMBER
    return orUnknown(MURLA_BUILD_NUMBER);
#else
    return "unknown";
#endif
}

} // namespace murla
