/*
 * Turns key chords into X11 key grabs and carries their presses and releases to handlers on the
 * main thread. Grabs live on the loop thread, which alone talks to the server once it has started;
 * registering and unregistering go there as calls that wait for an answer. Handlers are kept
 * apart, under a mutex, because the calling threads write them and the main thread reads them. The
 * hot key's id links the two maps.
 */
#include "platform/linux/X11HotKeys.hpp"

#include "base/async/BlockingCheck.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>

namespace murla {

namespace {

constexpr std::chrono::milliseconds kServerAnswerTimeout{2000};

// How a grab went, handed back by the loop thread; registerHotKey turns all but the first into
// exceptions on the caller's thread.
enum class GrabResult { grabbed, conflict, invalid, failed };

} // namespace

X11HotKeys::X11HotKeys(MainThread& main)
    : main_(main), loop_(std::make_unique<X11EventLoop>(X11Connection::open(), "murla-hotkeys")) {
    Display* display = loop_->display();
    Bool supported = False;
    // handleEvent depends on this: without it a held key would send a release before every repeat,
    // and each pair would count as a new press.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    // Read before the loop starts, while this thread still has the connection to itself.
    masks_ = X11ModifierMasks::read(display);
    XFlush(display);
    loop_->setEventHandler([this](XEvent& event) { handleEvent(event); });
    loop_->start();
}

X11HotKeys::~X11HotKeys() {
    // No round trip here (the destructor may run on the main thread): closing our connection,
    // which the loop does as it goes, makes the server release every grab it holds for us.
    *alive_ = false;
    std::lock_guard lock(handlersMutex_);
    handlers_.clear();
}

HotKeyId X11HotKeys::registerHotKey(const KeyChord& chord, Handler pressed, Handler released) {
    checkMayBlock("X11HotKeys::registerHotKey");
    const auto keysym = keysymForVirtualKey(chord.keyCode);
    if (!keysym) {
        throw HotKeyError::invalidChord();
    }
    HotKeyId id = 0;
    {
        std::lock_guard lock(handlersMutex_);
        // The id is taken before the grab is tried, so a failed registration uses one up: if id 1
        // fails, the next attempt gets 2.
        id = nextId_++;
    }
    const KeySym wanted = *keysym;
    const KeyModifiers modifiers = chord.modifiers;
    // The chord is passed as copies because, after a timeout, this work may still run when the
    // caller's arguments are gone.
    auto result = loop_->call<GrabResult>(kServerAnswerTimeout, [this, id, wanted, modifiers] {
        Display* display = loop_->display();
        const KeyCode key = XKeysymToKeycode(display, wanted);
        if (key == 0) {
            return GrabResult::invalid;
        }
        const unsigned int mask = masks_.maskOf(modifiers);
        // Our own grab of the same chord would silently replace the first one.
        for (const auto& [otherId, grab] : grabs_) {
            if (grab.key == key && grab.modifiers == mask) {
                return GrabResult::conflict;
            }
        }
        // A grab matches the modifier state exactly, so each lock state needs its own. With Num
        // Lock on Mod2 (16), Control (4) is grabbed as 4, 6, 20 and 22.
        const unsigned int variants[] = {0, LockMask, masks_.numLock, LockMask | masks_.numLock};
        const Window root = loop_->connection().root();
        X11ErrorTrap trap(display);
        for (const unsigned int variant : variants) {
            XGrabKey(display, key, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        }
        // XGrabKey only queues a request; a refusal is known once the server has handled all four.
        const int error = trap.sync();
        if (error != 0) {
            // Some of the four may have succeeded, so all are released; ungrabbing one that was
            // never held does nothing.
            for (const unsigned int variant : variants) {
                XUngrabKey(display, key, mask | variant, root);
            }
            XSync(display, False);
            return error == BadAccess ? GrabResult::conflict : GrabResult::failed;
        }
        grabs_[id] = Grab{key, mask, false};
        return GrabResult::grabbed;
    });
    if (!result) {
        throw HotKeyError::unavailable("The display did not answer in time.");
    }
    switch (*result) {
    case GrabResult::grabbed:
        break;
    case GrabResult::conflict:
        throw HotKeyError::conflict();
    case GrabResult::invalid:
        throw HotKeyError::invalidChord();
    case GrabResult::failed:
        throw HotKeyError::unavailable({});
    }
    // Until this entry exists, a press that reaches the main thread finds no handler and is
    // dropped.
    std::lock_guard lock(handlersMutex_);
    handlers_[id] = Handlers{std::move(pressed), std::move(released)};
    return id;
}

void X11HotKeys::unregisterHotKey(HotKeyId id) {
    checkMayBlock("X11HotKeys::unregisterHotKey");
    {
        std::lock_guard lock(handlersMutex_);
        // Handlers go first, so calls already posted to the main thread find nothing to run. An
        // unknown or already removed id ends here without a trip to the server.
        if (handlers_.erase(id) == 0) {
            return;
        }
    }
    loop_->call<bool>(kServerAnswerTimeout, [this, id] {
        auto it = grabs_.find(id);
        if (it == grabs_.end()) {
            return false;
        }
        Display* display = loop_->display();
        const Window root = loop_->connection().root();
        // Has to cover the same four lock combinations that registerHotKey grabbed.
        for (const unsigned int variant : {0U, static_cast<unsigned int>(LockMask), masks_.numLock,
                                           static_cast<unsigned int>(LockMask) | masks_.numLock}) {
            XUngrabKey(display, it->second.key, it->second.modifiers | variant, root);
        }
        XSync(display, False);
        grabs_.erase(it);
        return true;
    });
}

void X11HotKeys::handleEvent(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) {
        return;
    }
    const auto key = static_cast<KeyCode>(event.xkey.keycode);
    // Control with both locks on arrives as 4 + 2 + 16 = 22 when Num Lock is Mod2, and is compared
    // as 4. The mask in the press test below also drops bits such as held mouse buttons.
    const unsigned int state = event.xkey.state & ~masks_.lockMasks();
    for (auto& [id, grab] : grabs_) {
        if (grab.key != key) {
            continue;
        }
        if (event.type == KeyPress) {
            // A press while down is auto-repeat.
            if (grab.modifiers == (state & (ControlMask | ShiftMask | masks_.alt | masks_.super)) &&
                !grab.down) {
                grab.down = true;
                dispatch(id, true);
            }
        } else if (grab.down) {
            // A release counts only after a press that was dispatched, so handlers see the two in
            // pairs.
            grab.down = false;
            dispatch(id, false);
        }
    }
}

// Called on the loop thread. The posted call tests alive_ before it touches `this`, which may be
// gone by then.
void X11HotKeys::dispatch(HotKeyId id, bool pressed) {
    main_.post([this, alive = std::weak_ptr<bool>(alive_), id, pressed] {
        auto still = alive.lock();
        if (!still || !*still) {
            return;
        }
        // Unregistered since the event: nothing runs.
        Handler handler;
        {
            std::lock_guard lock(handlersMutex_);
            auto it = handlers_.find(id);
            if (it == handlers_.end()) {
                return;
            }
            // Copied so that it runs with the mutex released; a handler that led back to the mutex
            // would otherwise deadlock.
            handler = pressed ? it->second.pressed : it->second.released;
        }
        if (handler) {
            handler();
        }
    });
}

} // namespace murla
