#pragma once

// Small tools of the desktop tests: waiting with a deadline while the main thread's work runs,
// and a keyboard of our own (XTest on a separate connection) that plays the user.

#include <gtest/gtest.h>

#include "base/async/Executor.hpp"
#include "base/async/FreezeDetector.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <utility>

namespace murla::test {

// The test's main thread, beaten around each run of its work by the loops that run it. What the
// test itself does between runs (checking a window, waiting for a future) is no main-thread work.
// Each desktop case reports the longest run and fails above kFreezeGap (MainThreadGapReport.cpp).
inline FreezeDetector& mainThreadBeats() {
    static FreezeDetector detector(SystemClock::shared());
    return detector;
}

// Measures each run of the main thread's work.
template <class Work> void runMainThreadWork(Work&& work) {
    mainThreadBeats().beat();
    std::forward<Work>(work)();
    mainThreadBeats().beat();
    mainThreadBeats().rest();
}

// Runs `main`'s work until `done` holds or `timeout` passes; returns `done()`.
inline bool pumpUntil(ManualExecutor& main, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runMainThreadWork([&] { main.runUntilIdle(); });
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs `main`'s work with its clock following the wall clock, so delays take their real time,
// until `done` holds or `timeout` passes; returns `done()`.
inline bool pumpInRealTime(ManualExecutor& main, const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        main.advanceBy(now - last);
        last = now;
        if (done()) {
            return true;
        }
        if (now >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    ManualExecutor idle;
    return pumpUntil(idle, done, timeout);
}

// The user's hands on the keyboard.
class TestKeyboard {
public:
    TestKeyboard() : display_(XOpenDisplay(nullptr)) {}
    ~TestKeyboard() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    TestKeyboard(const TestKeyboard&) = delete;
    TestKeyboard& operator=(const TestKeyboard&) = delete;

    Display* display() const { return display_; }

    void press(KeySym keysym) { send(keysym, true); }
    void release(KeySym keysym) { send(keysym, false); }
    void tap(KeySym keysym) {
        press(keysym);
        release(keysym);
    }
    // A shortcut pressed as a person presses it: the modifiers go down in order, the key is held
    // for `hold`, and the modifiers come up after the key, last pressed first. Applications and
    // key grabs behave differently while a key is held than for a key that goes down and up at
    // once, so a path proven only with instant taps is not proven.
    void chord(std::initializer_list<KeySym> modifiers, KeySym key,
               std::chrono::milliseconds hold = kPersonHold) {
        for (KeySym modifier : modifiers) {
            press(modifier);
        }
        press(key);
        std::this_thread::sleep_for(hold);
        release(key);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            release(*it);
        }
    }
    static constexpr std::chrono::milliseconds kPersonHold{150};
    // The lock modifiers (LockMask, NumLock's mask) now in force.
    unsigned int lockedMods() {
        XkbStateRec state;
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

private:
    void send(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False,
                          CurrentTime);
        XSync(display_, False);
    }

    Display* display_;
};

} // namespace murla::test
