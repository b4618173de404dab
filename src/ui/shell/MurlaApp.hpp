#pragma once

// The running application: the composition root that makes every backend and long-lived object
// once, in a fixed order, the tray icon, the hot-key wiring, and the launch and quit sequences.
// Everything here runs on the main thread.

#include "app/rewrite/EditLoopState.hpp"
#include "app/state/DictationLoopState.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class QAction;
class QMenu;

namespace murla {

class Executor;
class GlobalHotkeyManager;
class MurlaAppState;

namespace ui {
class PopoverWindow;
}

class MurlaApp {
public:
    // The program: returns the exit status. Without an X11 desktop it prints why on standard error
    // and returns 1 before any store is touched.
    static int run(int argc, char** argv);

    // The symbol naming what the application is doing, for the tray icon; recording wins over
    // whatever the writing-action loop shows.
    static std::string_view menuBarIconName(const DictationLoopState& dictation,
                                            const EditLoopState& loop);

    // Replaces the callbacks the recorder and the hot keys call into the state object with; safe to
    // call any number of times.
    static void wire(GlobalHotkeyManager& hotkeys, MurlaAppState& appState);

    // The launch, once the event loop runs, as a task nothing waits for: recordings an earlier
    // run left behind go first (on the blocking executor), then the hot keys (wired beforehand)
    // are registered and the accessibility permission is read again, then the steps that wait
    // (onboarding on a first run, the stored session, the queued cloud dictations, the model
    // warm-up).
    static TaskHandle<void> launch(const std::filesystem::path& recordingsDirectory,
                                   GlobalHotkeyManager& hotkeys,
                                   const std::shared_ptr<MurlaAppState>& appState,
                                   std::function<void()> presentOnboarding);

    // Every opening of the popover looks at the stored session again (it may have come near its
    // expiry while the program sat in the tray), then at the cloud dictations still queued, with
    // the session it just refreshed. Nothing waits for either.
    // The tray icon's menu (right click): "Check for Updates...", "Settings…" and "Quit Murla".
    static void fillTrayMenu(QMenu& menu, QAction* checkForUpdates,
                             const std::function<void()>& openSettings,
                             const std::function<void()>& quit);

    // A quit asked for (the tray menu's Quit, the popover's, SIGTERM or SIGINT): a recording
    // under way is stopped and its file deleted on the blocking executor while the event loop
    // still turns, and only then does the loop end. Without the state object the loop ends at
    // once.
    static void quit(const std::weak_ptr<MurlaAppState>& appState);

    // The quit, on the main thread while the event loop ends: a recording still under way is
    // discarded, the local text model is unloaded, and the clipboards the program borrowed are
    // given back on the blocking executor. Nothing here waits: the caller drains the blocking
    // executor once the event loop has ended.
    static void prepareToQuit(const std::weak_ptr<MurlaAppState>& appState, Executor& blocking,
                              std::function<void()> restoreClipboards);

    static void refreshOnEveryOpening(ui::PopoverWindow& popover, Executor& mainThread,
                                      std::weak_ptr<MurlaAppState> appState);

private:
    static Task<void> runLaunch(std::filesystem::path recordingsDirectory,
                                GlobalHotkeyManager& hotkeys, std::shared_ptr<MurlaAppState> state,
                                std::function<void()> presentOnboarding);
};

} // namespace murla
