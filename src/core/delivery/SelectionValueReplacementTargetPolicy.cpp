#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace murla {

namespace {

// The applications of each engine family, by the ids they carry: first the ids of the other
// desktop these settings are shared with, then the Linux ids of the same applications (desktop
// files, window classes and Flatpak ids). Matched exactly, lower-cased. Office and iWork have no
// Linux applications.
constexpr std::string_view kChromiumIds[] = {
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
    "org.chromium.chromium.beta",
};

// Slack's are the Electron ids that paste first; the others keep the accessibility write.
constexpr std::string_view kSlackIds[] = {
    "com.tinyspeck.slackmacgap",
    "slack",
    "com.slack.slack",
};

constexpr std::string_view kOtherElectronIds[] = {
    "com.microsoft.teams2", "notion.id", "com.hnc.discord", "discord", "com.discordapp.discord",
};

constexpr std::string_view kWebKitIds[] = {
    "com.apple.safari",
    "epiphany",
    "org.gnome.epiphany",
};

// Thunderbird names its windows' class "thunderbird-default" (its desktop file says so too).
constexpr std::string_view kGeckoIds[] = {
    "org.mozilla.firefox",     "firefox", "firefox-esr", "thunderbird", "thunderbird-default",
    "org.mozilla.thunderbird",
};

// Surfaces that paste first inside applications that otherwise take the write. Calc's cell
// editor (F2, or typing into a cell) is a paragraph in a panel named after the cell, inside the
// spreadsheet document: an AT-SPI insert changes that paragraph, and its read-back agrees, while
// the cell's own input is untouched, so Return commits the old value and Undo has nothing. A
// Ctrl+V there goes through Calc's editing and is committed by Return. Writer's paragraphs sit in
// a text document and keep the write. LibreOffice's bridge names its toolkit after the plugin
// that draws it: "gtk" with GTK 3 (measured), "GTK" with GTK 4, "Qt" with Qt and KDE.
constexpr std::string_view kOfficeToolkits[] = {"gtk", "GTK", "Qt"};

bool officeToolkit(std::string_view toolkit) {
    return std::find(std::begin(kOfficeToolkits), std::end(kOfficeToolkits), toolkit) !=
           std::end(kOfficeToolkits);
}

bool isOfficeProcess(const AccessibleSurface& surface) {
    return surface.application == "soffice" && officeToolkit(surface.toolkit);
}

bool isCalcCellEditor(const AccessibleSurface& surface) {
    constexpr std::size_t kWithin = 2; // paragraph, the panel of the cell, the document
    if (!isOfficeProcess(surface) || surface.rolePath.empty() ||
        surface.rolePath.front() != "paragraph") {
        return false;
    }
    const auto end = surface.rolePath.size() > kWithin ? surface.rolePath.begin() + kWithin + 1
                                                       : surface.rolePath.end();
    return std::find(surface.rolePath.begin() + 1, end, "document spreadsheet") != end;
}

constexpr std::string_view kCodeEditorIds[] = {
    "com.microsoft.vscode",
    "com.apple.dt.xcode",
    "code",
    "code-oss",
    "com.visualstudio.code",
    "vscodium",
    "com.vscodium.codium",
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

std::optional<ApplicationFamily>
SelectionValueReplacementTargetPolicy::family(std::string_view applicationId) {
    using F = ApplicationFamily;
    if (listed(kChromiumIds, applicationId)) {
        return F::chromium;
    }
    if (listed(kSlackIds, applicationId) || listed(kOtherElectronIds, applicationId)) {
        return F::electron;
    }
    if (listed(kWebKitIds, applicationId)) {
        return F::webKit;
    }
    if (listed(kGeckoIds, applicationId)) {
        return F::gecko;
    }
    if (listed(kCodeEditorIds, applicationId)) {
        return F::codeEditor;
    }
    return std::nullopt;
}

bool SelectionValueReplacementTargetPolicy::isPasteFirst(std::string_view applicationId) {
    // Chromium and Slack's Electron fields expose no writable text over AT-SPI. Gecko's (Firefox,
    // and Thunderbird's composer, the same engine) answer an AT-SPI insert or set with success and
    // change nothing, so a write there would leave the field untouched and the text unconfirmed.
    return listed(kChromiumIds, applicationId) || listed(kSlackIds, applicationId) ||
           listed(kGeckoIds, applicationId);
}

bool SelectionValueReplacementTargetPolicy::isPasteFirst(const AccessibleSurface& surface) {
    return isCalcCellEditor(surface);
}

bool SelectionValueReplacementTargetPolicy::mayPasteFirstBySurface(
    const AccessibleSurface& application) {
    return isOfficeProcess(application);
}

bool SelectionValueReplacementTargetPolicy::isTerminal(std::string_view applicationId) {
    return listed(kTerminals, applicationId);
}

} // namespace murla
