#include "platform/linux/ApplicationIdentity.hpp"

#include <algorithm>
#include <filesystem>

namespace murla {

namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

} // namespace

std::string applicationIdFor(const ApplicationIdentityHints& hints) {
    if (hints.gtkApplicationId && !hints.gtkApplicationId->empty()) {
        return *hints.gtkApplicationId;
    }
    if (hints.launchedDesktopFile) {
        std::string name = std::filesystem::path(*hints.launchedDesktopFile).filename().string();
        constexpr std::string_view suffix = ".desktop";
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    if (!hints.windowClass.empty()) {
        return lowerAscii(hints.windowClass);
    }
    return lowerAscii(hints.windowInstance);
}

} // namespace murla
