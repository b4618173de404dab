/*
 * Reports Escape presses from the whole desktop without taking them from the focused application.
 * Setting up a watch opens a connection, checks for XInput 2, finds the keycode and selects raw
 * key presses, and any step that fails yields null. The connection then moves into an event loop
 * whose thread filters the events and posts each Escape press to the main thread.
 */
#include "platform/linux/X11GlobalKeyMonitor.hpp"

#include "platform/linux/X11EventLoop.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <memory>

namespace murla {

namespace {

class X11EscapeWatch final : public GlobalKeyMonitor::Watch {
public:
    X11EscapeWatch(MainThread& main, std::unique_ptr<X11EventLoop> loop, int opcode, KeyCode escape,
                   std::function<void()> onEscape)
        : main_(main), loop_(std::move(loop)), opcode_(opcode), escape_(escape),
          onEscape_(std::make_shared<std::function<void()>>(std::move(onEscape))) {
        // The handler has to be in place before the thread starts, as the loop reads it without a
        // lock.
        loop_->setEventHandler([this](XEvent& event) { handle(event); });
        loop_->start();
    }

    ~X11EscapeWatch() override {
        // A press already on its way to the main thread finds no handler any more.
        *alive_ = false;
        // Joins the thread while the members that handle() uses still exist: onEscape_ and alive_
        // are declared after loop_, so they are destroyed before it.
        loop_->stop();
    }

private:
    void handle(XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        // XGetEventData comes last because data it has fetched must be freed, and the early return
        // frees nothing.
        if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
            !XGetEventData(loop_->display(), cookie)) {
            return;
        }
        bool escape = false;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Auto-repeat of a held Escape is one dismissal, not many.
            escape = raw->detail == escape_ && (raw->flags & XIKeyRepeat) == 0;
        }
        XFreeEventData(loop_->display(), cookie);
        if (escape) {
            // The call captures no `this`: it shares the callback and holds alive_ weakly, so it
            // can outlast the watch and then do nothing.
            main_.post([alive = std::weak_ptr<bool>(alive_), onEscape = onEscape_] {
                const auto live = alive.lock();
                if (live && *live) {
                    (*onEscape)();
                }
            });
        }
    }

    MainThread& main_;
    std::unique_ptr<X11EventLoop> loop_;
    int opcode_;
    KeyCode escape_;
    std::shared_ptr<std::function<void()>> onEscape_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<GlobalKeyMonitor::Watch>
X11GlobalKeyMonitor::watchEscape(std::function<void()> onEscape) {
    std::unique_ptr<X11Connection> connection;
    try {
        connection = X11Connection::open();
    } catch (const DesktopUnavailableError&) {
        return nullptr;
    }
    Display* display = connection->display();
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
        return nullptr;
    }
    // In: the version this client speaks. Out: the version the server supports.
    int major = 2;
    int minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) {
        return nullptr;
    }
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    // XKeysymToKeycode gives 0 when no key of the current layout produces the keysym.
    if (escape == 0) {
        return nullptr;
    }
    // One bit per event type: XI_RawKeyPress is 13, so XISetMask sets bit 5 of byte 1.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(display, connection->root(), &mask, 1);
    // This is the calling thread's last use of the display; once the watch is built, the
    // connection belongs to the loop thread.
    XFlush(display);
    return std::make_unique<X11EscapeWatch>(
        main_, std::make_unique<X11EventLoop>(std::move(connection), "murla-keys"), opcode, escape,
        std::move(onEscape));
}

} // namespace murla
