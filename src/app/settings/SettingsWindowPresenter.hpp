#pragma once

// Brings the settings window to the front. The application normally sits in the tray without a
// focused window, so a settings window it opens can land behind other applications' windows or
// minimized; the presenter activates it now and again on a short retry schedule while the window
// is still being created. It also tells the application's launcher window (the popover) apart
// from its real windows, so the popover can be hidden when settings open.
//
// The window rules are pure functions over WindowInfo. The presenter reaches the real windows
// through SettingsWindowSystem (Qt's top-level widgets in the program, a scripted list in tests)
// and schedules its retries on the main thread's executor. Main thread only.

#include "base/async/Executor.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

// What the rules need to know of one top-level window.
struct WindowInfo {
    std::string title;
    // The window's object name; empty when it has none.
    std::string identifier;
    // A tool or popup window (the popover, the review panel).
    bool isPanel = false;
    bool isRewritePreviewPanel = false;
    // Its content is the settings view itself.
    bool hostsSettingsView = false;
    bool canBecomeKey = true;
    bool visible = true;
    int level = 0;

    bool operator==(const WindowInfo&) const = default;
};

namespace settings_window {

// Title contains "settings" or "preferences", or the identifier "settings" (ignoring case);
// otherwise a non-panel hosting the settings view.
bool isLikelySettingsWindow(const WindowInfo& window);
// The popover and other untitled windows of ours: never the settings window or the review panel.
bool shouldHideLauncherWindowBeforeOpeningSettings(const WindowInfo& window);
// Index of the settings window among `windows` (in the desktop's order): the first likely one
// that can take the keyboard, else the first titled non-panel that can.
std::optional<std::size_t> preferredSettingsWindow(const std::vector<WindowInfo>& windows);

} // namespace settings_window

class SettingsWindowSystem {
public:
    using Handle = std::uintptr_t;

    virtual ~SettingsWindowSystem() = default;

    // The application's windows, in the order the desktop lists them.
    virtual std::vector<Handle> windows() const = 0;
    virtual std::optional<Handle> keyWindow() const = 0;
    virtual std::optional<Handle> mainWindow() const = 0;
    // None once the window is gone.
    virtual std::optional<WindowInfo> info(Handle window) const = 0;
    virtual void activateApplication() = 0;
    // Onto the current desktop, un-minimized, shown, raised, given the keyboard.
    virtual void bringForward(Handle window) = 0;
    virtual void orderFrontRegardless(Handle window) = 0;
    virtual void setLevel(Handle window, int level) = 0;
    virtual void orderOut(Handle window) = 0;
};

class SettingsWindowPresenter : public std::enable_shared_from_this<SettingsWindowPresenter> {
public:
    using Handle = SettingsWindowSystem::Handle;

    // Seconds after the call, each measured from the call, not from the previous retry.
    static constexpr std::array<double, 5> focusRetryDelays{0.05, 0.15, 0.35, 0.75, 1.5};
    static constexpr int kFloatingLevel = 3;
    static constexpr double kFloatSeconds = 0.7;

    // Both must outlive the presenter; work scheduled after the presenter is gone does nothing.
    static std::shared_ptr<SettingsWindowPresenter> make(SettingsWindowSystem& system,
                                                         Executor& mainThread);

    // Activates the application now and brings the settings window forward on the next turn and
    // at each retry delay (six runs, none skipped).
    void focusAfterSettingsOpens();
    // Notes the launcher window while it still has the keyboard, runs `openAction` (which shows
    // or creates the settings window), hides the launcher, then focuses the settings window.
    void openSettings(const std::function<void()>& openAction);

    bool shouldHideLauncherWindowBeforeOpeningSettings(Handle window) const;
    std::vector<Handle> launcherWindowsToHideBeforeOpeningSettings() const;
    // Hides those of `windows` that are visible.
    void hideLauncherWindows(const std::vector<Handle>& windows);
    std::optional<Handle> preferredSettingsWindow() const;

    // For a dictation that finishes while one of our windows holds the keyboard: whether that
    // window is the launcher (the popover), which may be hidden so the text goes where the
    // dictation started; any other window of ours (settings) means the user is busy here.
    bool launcherWindowIsKey() const;
    // Hides the window holding the keyboard when it is still a launcher window; false when none
    // holds it or another window took over meanwhile.
    bool hideKeyLauncherWindow();
    // Floats the window for 0.7 s; the level comes back only if nothing else changed it.
    void temporarilyFloat(Handle window);

private:
    SettingsWindowPresenter(SettingsWindowSystem& system, Executor& mainThread)
        : system_(system), mainThread_(mainThread) {}
    void bringForward();

    SettingsWindowSystem& system_;
    Executor& mainThread_;
};

} // namespace murla
