#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace murla {

namespace {

// The application ids of the other desktop these settings are shared with, then the Linux ids of
// the same applications (desktop files, window classes and Flatpak ids).
constexpr std::string_view kPasteFirst[] = {
    "ai.perplexity.comet",
    "com.google.chrome",
    "com.google.chrome.beta",
    "com.google.chrome.dev",
    "com.google.chrome.canary",
    "org.chromium.chromium",
    "com.microsoft.edgemac",
    "com.microsoft.edgemac.beta",
    "com.microsoft.edgemac.dev",
    "com.microsoft.edgemac.canary",
    "com.brave.browser",
    "com.brave.browser.beta",
    "com.brave.browser.nightly",
    "company.thebrowser.browser",
    "com.vivaldi.vivaldi",
    "com.operasoftware.opera",
    "com.tinyspeck.slackmacgap",
    "google-chrome",
    "google-chrome-beta",
    "google-chrome-unstable",
    "google-chrome-canary",
    "chromium",
    "chromium-browser",
    "brave-browser",
    "brave-browser-beta",
    "brave-browser-nightly",
    "microsoft-edge",
    "microsoft-edge-beta",
    "microsoft-edge-dev",
    "com.microsoft.edge",
    "vivaldi-stable",
    "vivaldi-snapshot",
    "vivaldi",
    "opera",
    "opera-beta",
    "com.opera.opera",
    "perplexity-comet",
    "comet",
    "slack",
    "com.slack.slack",
    "org.chromium.chromium.beta",
};

constexpr std::string_view kTerminals[] = {
    "org.gnome.terminal",
    "gnome-terminal",
    "gnome-terminal-server",
    "org.gnome.console",
    "kgx",
    "org.kde.konsole",
    "konsole",
    "xfce4-terminal",
    "org.xfce.terminal",
    "xterm",
    "uxterm",
    "kitty",
    "alacritty",
    "org.alacritty.alacritty",
    "com.gexperts.tilix",
    "tilix",
    "terminator",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "urxvt",
    "org.wezfurlong.wezterm",
};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view applicationId) {
    if (applicationId.empty()) {
        return false;
    }
    const std::string lowered = unicode::toLower(applicationId);
    return std::find(std::begin(list), std::end(list), lowered) != std::end(list);
}

} // namespace

bool SelectionValueReplacementTargetPolicy::isPasteFirst(std::string_view applicationId) {
    return listed(kPasteFirst, applicationId);
}

bool SelectionValueReplacementTargetPolicy::isTerminal(std::string_view applicationId) {
    return listed(kTerminals, applicationId);
}

} // namespace murla
