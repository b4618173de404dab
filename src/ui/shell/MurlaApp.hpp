#pragma once

// The running application: the composition root that makes every backend and long-lived object
// once, in a fixed order, the tray icon, the hot-key wiring, and the launch and quit sequences.
// Everything here runs on the main thread.

#include "app/rewrite/EditLoopState.hpp"
#include "app/state/DictationLoopState.hpp"
#include "base/async/TaskHandle.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace murla {

class GlobalHotkeyManager;
class MurlaAppState;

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

    // The launch, once the event loop runs: recordings an earlier run left behind go first, then
    // the hot keys are wired and registered and the accessibility permission is read again. The
    // steps that wait (onboarding on a first run, the stored session, the queued cloud
    // dictations, the model warm-up) go on in the returned task; nothing waits for them.
    static TaskHandle<void> launch(const std::filesystem::path& recordingsDirectory,
                                   GlobalHotkeyManager& hotkeys,
                                   const std::shared_ptr<MurlaAppState>& appState,
                                   std::function<void()> presentOnboarding);
};

} // namespace murla
