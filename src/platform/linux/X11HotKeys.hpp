#pragma once

// Global hot keys by XGrabKey on the root window, on a connection and thread of their own.
//
// Each chord is grabbed four times (with and without Caps Lock and Num Lock), so it works
// whatever the lock keys say. Detectable auto-repeat is on: a held key is one press, repeats
// and one release, never a stream of press/release pairs (push-to-talk depends on it). While a
// grab is active the modifiers' own releases arrive too, so releases are matched by key only.
// Another client's grab of the same chord fails with BadAccess: the conflict error.
// Registration waits for the grab's answer from the server, at most 2 s, so callers make it off
// the main thread; registering and unregistering may be called from any thread.

#include "base/async/Executor.hpp"
#include "platform/HotKeys.hpp"
#include "platform/linux/X11EventLoop.hpp"
#include "platform/linux/X11Keys.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace murla {

class X11HotKeys final : public HotKeys {
public:
    // Handlers run on `main`, which must outlive this object. Throws DesktopUnavailableError.
    explicit X11HotKeys(MainThread& main);
    ~X11HotKeys() override;

    HotKeyId registerHotKey(const KeyChord& chord, Handler pressed, Handler released) override;
    void unregisterHotKey(HotKeyId id) override;

private:
    struct Grab {
        KeyCode key = 0;
        unsigned int modifiers = 0;
        bool down = false; // loop thread
    };
    struct Handlers {
        Handler pressed;
        Handler released;
    };

    void handleEvent(XEvent& event);
    void dispatch(HotKeyId id, bool pressed);

    MainThread& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<X11EventLoop> loop_;
    X11ModifierMasks masks_;         // loop thread, read once
    std::map<HotKeyId, Grab> grabs_; // loop thread
    std::mutex handlersMutex_;
    std::map<HotKeyId, Handlers> handlers_; // under handlersMutex_
    HotKeyId nextId_ = 1;                   // under handlersMutex_
};

} // namespace murla
