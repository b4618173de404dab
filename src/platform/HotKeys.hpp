#pragma once

// System-wide hot keys: a chord pressed in any application reaches us.

#include "platform/KeyChord.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace murla {

class HotKeyError : public std::exception {
public:
    enum class Case {
        conflict,     // another application holds the same chord
        invalidChord, // the key does not exist on this keyboard, or the chord has no key
        unavailable,  // no desktop session to register with
    };

    static HotKeyError conflict() { return HotKeyError(Case::conflict); }
    static HotKeyError invalidChord() { return HotKeyError(Case::invalidChord); }
    static HotKeyError unavailable(std::string detail) {
        return HotKeyError(Case::unavailable, std::move(detail));
    }

    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    explicit HotKeyError(Case errorCase, std::string detail = {});

    Case case_;
    std::string message_;
};

using HotKeyId = std::uint64_t;

class HotKeys {
public:
    using Handler = std::function<void()>;

    virtual ~HotKeys() = default;

    // Registers `chord`; `pressed` runs once per press (auto-repeat while held is swallowed) and
    // `released` once when the key comes up, both on the main thread. Throws HotKeyError.
    // Blocks until the desktop has answered the grab (an X server round trip), up to 2 s.
    virtual HotKeyId registerHotKey(const KeyChord& chord, Handler pressed, Handler released) = 0;
    // Unknown ids are ignored. No handler of the hot key starts after this returns. Blocks until
    // the desktop has let the grab go (an X server round trip), up to 2 s.
    virtual void unregisterHotKey(HotKeyId id) = 0;
};

} // namespace murla
