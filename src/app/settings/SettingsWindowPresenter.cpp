/*
 * Opens the settings window in front: notes the launcher window, runs the open action, hides the
 * launcher, then looks for the settings window in six separate turns of the main thread. The free
 * functions judge WindowInfo snapshots, while the member functions fetch those snapshots by handle
 * and read them again after a wait, since a window may have closed meanwhile. Scheduled work holds
 * only a weak pointer, so it neither keeps the presenter alive nor touches it once destroyed.
 */
#include "app/settings/SettingsWindowPresenter.hpp"

#include "base/Unicode.hpp"

#include <chrono>
#include <string_view>

namespace murla {

namespace {

// Both sides are case-folded, so "SETTINGS" matches "settings". An empty text returns false before
// any folding.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return !text.empty() &&
           unicode::foldCase(text).find(unicode::foldCase(word)) != std::string::npos;
}

// True for an empty string too, because find_first_not_of then returns npos. Only these six ASCII
// characters count as blank.
bool isBlank(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\n\r\v\f";
    return text.find_first_not_of(kWhitespace) == std::string_view::npos;
}

Executor::Duration seconds(double value) {
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(value));
}

} // namespace

namespace settings_window {

// The texts are tested before the kind of window, so a panel titled "Settings" still counts; the
// hosting flag decides only for non-panels.
bool isLikelySettingsWindow(const WindowInfo& window) {
    if (containsIgnoringCase(window.title, "settings") ||
        containsIgnoringCase(window.title, "preferences") ||
        containsIgnoringCase(window.identifier, "settings")) {
        return true;
    }
    if (window.isPanel) {
        return false;
    }
    return window.hostsSettingsView;
}

// The settings test comes first, so a settings window that is a panel or has no title is not taken
// for a launcher. Any remaining panel counts whatever its title, a normal window only when its
// title is blank: "History" stays, "  " is hidden.
bool shouldHideLauncherWindowBeforeOpeningSettings(const WindowInfo& window) {
    if (isLikelySettingsWindow(window) || window.isRewritePreviewPanel) {
        return false;
    }
    if (window.isPanel) {
        return true;
    }
    return isBlank(window.title);
}

// Two passes rather than one, so a likely settings window at index 2 wins over a merely titled
// window at index 0.
std::optional<std::size_t> preferredSettingsWindow(const std::vector<WindowInfo>& windows) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].canBecomeKey && isLikelySettingsWindow(windows[i])) {
            return i;
        }
    }
    // The title is not trimmed here: a title of spaces still counts.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].canBecomeKey && !windows[i].isPanel && !windows[i].title.empty()) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace settings_window

std::shared_ptr<SettingsWindowPresenter> SettingsWindowPresenter::make(SettingsWindowSystem& system,
                                                                       Executor& mainThread) {
    // The constructor is private, so make_shared could not call it. Shared ownership is needed
    // because weak_from_this gives an empty pointer for an object no shared_ptr owns, and the
    // scheduled steps would then do nothing.
    return std::shared_ptr<SettingsWindowPresenter>(
        new SettingsWindowPresenter(system, mainThread));
}

void SettingsWindowPresenter::focusAfterSettingsOpens() {
    system_.activateApplication();
    std::weak_ptr<SettingsWindowPresenter> weak = weak_from_this();
    auto step = [weak] {
        if (auto self = weak.lock()) {
            self->bringForward();
        }
    };
    // Queued rather than called, so the window opened in this turn gets a chance to appear first.
    mainThread_.post(step);
    for (double delay : focusRetryDelays) {
        // All the timers start now, so the last run comes after 1.5 s, not after the 2.8 s the
        // delays add up to.
        mainThread_.postAfter(seconds(delay), step);
    }
}

void SettingsWindowPresenter::openSettings(const std::function<void()>& openAction) {
    // Taken first: once the settings window exists, the popover no longer holds the keyboard.
    const std::vector<Handle> launchers = launcherWindowsToHideBeforeOpeningSettings();
    // Calling an empty std::function throws, hence the test; hiding and focusing go ahead without
    // an action.
    if (openAction) {
        openAction();
    }
    hideLauncherWindows(launchers);
    focusAfterSettingsOpens();
}

// A window that is gone has no info and yields false.
bool SettingsWindowPresenter::shouldHideLauncherWindowBeforeOpeningSettings(Handle window) const {
    const std::optional<WindowInfo> info = system_.info(window);
    return info && settings_window::shouldHideLauncherWindowBeforeOpeningSettings(*info);
}

// The main window is asked only when the key window is absent or no launcher, so the list holds at
// most one handle.
std::vector<SettingsWindowPresenter::Handle>
SettingsWindowPresenter::launcherWindowsToHideBeforeOpeningSettings() const {
    if (const auto key = system_.keyWindow();
        key && shouldHideLauncherWindowBeforeOpeningSettings(*key)) {
        return {*key};
    }
    if (const auto main = system_.mainWindow();
        main && shouldHideLauncherWindowBeforeOpeningSettings(*main)) {
        return {*main};
    }
    return {};
}

void SettingsWindowPresenter::hideLauncherWindows(const std::vector<Handle>& windows) {
    for (Handle window : windows) {
        // Read again here because openSettings runs its action after choosing the handles: a
        // window closed or hidden by then is skipped.
        const std::optional<WindowInfo> info = system_.info(window);
        if (info && info->visible) {
            system_.orderOut(window);
        }
    }
}

bool SettingsWindowPresenter::launcherWindowIsKey() const {
    const std::optional<Handle> key = system_.keyWindow();
    return key && shouldHideLauncherWindowBeforeOpeningSettings(*key);
}

// Makes the same test as launcherWindowIsKey, but on a fresh reading, since the focus may have
// moved since that call.
bool SettingsWindowPresenter::hideKeyLauncherWindow() {
    const std::optional<Handle> key = system_.keyWindow();
    if (!key || !shouldHideLauncherWindowBeforeOpeningSettings(*key)) {
        return false;
    }
    system_.orderOut(*key);
    return true;
}

std::optional<SettingsWindowPresenter::Handle>
SettingsWindowPresenter::preferredSettingsWindow() const {
    const std::vector<Handle> handles = system_.windows();
    std::vector<WindowInfo> infos;
    // Grows in step with infos, so an index into one fits the other even when a vanished window
    // was left out: with handles 7, 8, 9 and 8 gone, index 1 means 9.
    std::vector<Handle> known;
    for (Handle handle : handles) {
        if (auto info = system_.info(handle)) {
            infos.push_back(std::move(*info));
            known.push_back(handle);
        }
    }
    if (const auto index = settings_window::preferredSettingsWindow(infos)) {
        return known[*index];
    }
    return std::nullopt;
}

void SettingsWindowPresenter::temporarilyFloat(Handle window) {
    const std::optional<WindowInfo> info = system_.info(window);
    if (!info) {
        return;
    }
    // Retries overlap the 0.7 s float: a run at 0.05 s that finds the window still raised by the
    // first run saves 3 as its previous level. The first run's timer is due earlier and holds the
    // original level, so that one brings it back.
    const int previous = info->level;
    system_.setLevel(window, kFloatingLevel);
    std::weak_ptr<SettingsWindowPresenter> weak = weak_from_this();
    mainThread_.postAfter(seconds(kFloatSeconds), [weak, window, previous] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A window closed meanwhile is simply gone; a level someone else set stays.
        const std::optional<WindowInfo> now = self->system_.info(window);
        if (now && now->level == kFloatingLevel) {
            self->system_.setLevel(window, previous);
        }
    });
}

// A run that comes before a suitable window exists stops after activating the application and
// leaves the rest to later retries.
void SettingsWindowPresenter::bringForward() {
    system_.activateApplication();
    const std::optional<Handle> window = preferredSettingsWindow();
    if (!window) {
        return;
    }
    system_.bringForward(*window);
    temporarilyFloat(*window);
    system_.orderFrontRegardless(*window);
}

} // namespace murla
