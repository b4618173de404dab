/*
 * Picks the message of a hot-key error at construction, so what() only hands out stored text.
 */
#include "platform/HotKeys.hpp"

namespace murla {

namespace {
std::string messageFor(HotKeyError::Case errorCase, const std::string& detail) {
    switch (errorCase) {
    case HotKeyError::Case::conflict:
        return "The shortcut is already used by another application.";
    case HotKeyError::Case::invalidChord:
        return "The shortcut cannot be made on this keyboard.";
    case HotKeyError::Case::unavailable:
        // Detail replaces the stock sentence here rather than following it in brackets; the other
        // cases ignore it.
        return detail.empty() ? "Global shortcuts are not available in this session." : detail;
    }
    return {};
}
} // namespace

HotKeyError::HotKeyError(Case errorCase, std::string detail)
    : case_(errorCase), message_(messageFor(errorCase, detail)) {}

} // namespace murla
