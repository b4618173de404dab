#include "platform/linux/X11Connection.hpp"

#include "base/Logger.hpp"

// Before Xlib: its macros (Bool, Status, None) break Qt's headers.
#include <QString>
#include <QtGlobal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// Xlib's default error handler (it prints the error and exits), declared by Xlibint.h, which
// pulls in much more than this file needs.
extern "C" int _XDefaultError(Display* display, XErrorEvent* event);

namespace murla {

namespace {

thread_local X11ErrorTrap* currentTrap = nullptr;

std::string messageFor(DesktopUnavailableError::Case errorCase) {
    switch (errorCase) {
    case DesktopUnavailableError::Case::waylandOnly:
        return "Murla needs an X11 display, and this Wayland session has none (no XWayland). Log "
               "in with an X11 (Xorg) session to use shortcuts, dictation and writing actions in "
               "other applications.";
    case DesktopUnavailableError::Case::noDisplay:
        return "No X11 display is available, so Murla cannot reach other applications.";
    }
    return {};
}

// The X server went away: nothing on the desktop can be reached any more, and the program ends
// here, once, whichever thread learns it first. Left to themselves, Xlib calls exit() once its
// handler returns, on every thread whose connection broke, and Qt's xcb platform does the same on
// the main thread: exit handlers and static destructors would run on several threads at once
// while others still use what they free. So the first thread here says why and ends the process
// without running them (every store of ours is written whole or not at all, as after a kill);
// any other thread waits for that.
[[noreturn]] void endForLostServer() noexcept {
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        try {
            SystemLogger::shared().error(LogCategory::lifecycle,
                                         "x11 connection lost: the X server went away, Murla "
                                         "quits with status " +
                                             std::to_string(X11Connection::kLostServerExitStatus));
        } catch (...) {
        }
        ::_exit(X11Connection::kLostServerExitStatus);
    }
    for (;;) {
        ::pause();
    }
}

int handleXIOError(Display*) noexcept {
    endForLostServer();
}

// Qt's own connection to the server breaks at the same time, and its xcb platform warns before it
// calls exit(): that warning is where the main thread learns it. Every other message goes on to
// the handler that was there before.
QtMessageHandler previousQtMessageHandler = nullptr;

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
        endForLostServer();
    }
    if (previousQtMessageHandler != nullptr) {
        previousQtMessageHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

int handleXError(Display* display, XErrorEvent* event) noexcept;

// The handler that was in place before ours, for the errors no trap of ours is waiting for;
// nothing when that was Xlib's own, which ends the process.
std::atomic<XErrorHandler> chainedHandler{nullptr};

void installHandlers() {
    const XErrorHandler previous = XSetErrorHandler(handleXError);
    if (previous != handleXError) {
        chainedHandler = previous == _XDefaultError ? nullptr : previous;
    }
    XSetIOErrorHandler(handleXIOError);
}

} // namespace

bool X11ErrorTrap::record(Display* display, int errorCode) noexcept {
    for (X11ErrorTrap* trap = currentTrap; trap != nullptr; trap = trap->outer_) {
        if (trap->display_ == display) {
            if (trap->error_ == 0) {
                trap->error_ = errorCode;
            }
            return true;
        }
    }
    return false;
}

namespace {

// The process-wide X error handler (installed by X11Connection::open). Xlib calls it: nothing may
// be thrown through it.
int handleXError(Display* display, XErrorEvent* event) noexcept {
    if (X11ErrorTrap::record(display, event->error_code)) {
        return 0;
    }
    if (const XErrorHandler chained = chainedHandler.load()) {
        return chained(display, event);
    }
    try {
        SystemLogger::shared().log(LogCategory::lifecycle, LogLevel::debug,
                                   fmt::format("x11 request failed error={} request={}.{}",
                                               event->error_code, event->request_code,
                                               event->minor_code));
    } catch (...) {
        // Xlib must not see an exception; a lost debug line is no loss.
    }
    return 0;
}

} // namespace

DesktopUnavailableError::DesktopUnavailableError(Case errorCase)
    : case_(errorCase), message_(messageFor(errorCase)) {}

bool X11Connection::installErrorHandlers() {
    installHandlers();
    static std::once_flag qtHandler;
    std::call_once(qtHandler,
                   [] { previousQtMessageHandler = qInstallMessageHandler(handleQtMessage); });
    try {
        const auto connection = open();
        Display* display = connection->display();
        X11ErrorTrap trap(display);
        // No client ever interns this many atoms: the server answers BadAtom.
        constexpr Atom kUnknownAtom = 0x1FFFFFFF;
        char* name = XGetAtomName(display, kUnknownAtom);
        if (name != nullptr) {
            XFree(name);
        }
        return trap.sync() == BadAtom;
    } catch (const DesktopUnavailableError&) {
        return false;
    }
}

std::unique_ptr<X11Connection> X11Connection::open() {
    static std::once_flag once;
    std::call_once(once, installHandlers);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0')) {
        throw DesktopUnavailableError(wayland != nullptr && *wayland != '\0'
                                          ? DesktopUnavailableError::Case::waylandOnly
                                          : DesktopUnavailableError::Case::noDisplay);
    }
    Display* opened = XOpenDisplay(nullptr);
    if (opened == nullptr) {
        throw DesktopUnavailableError(DesktopUnavailableError::Case::noDisplay);
    }
    return std::unique_ptr<X11Connection>(new X11Connection(opened));
}

X11Connection::X11Connection(Display* display)
    : display_(display), root_(DefaultRootWindow(display)) {}

X11Connection::~X11Connection() {
    XCloseDisplay(display_);
}

Atom X11Connection::atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) {
        return it->second;
    }
    const Atom atom = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, atom);
    return atom;
}

void X11Connection::internAtoms(const std::vector<std::string>& names) {
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        if (!atoms_.contains(name) &&
            std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
            unknown.push_back(name);
        }
    }
    if (unknown.empty()) {
        return;
    }
    std::vector<char*> pointers;
    for (std::string& name : unknown) {
        pointers.push_back(name.data());
    }
    std::vector<Atom> interned(unknown.size(), None);
    if (XInternAtoms(display_, pointers.data(), static_cast<int>(pointers.size()), False,
                     interned.data()) == 0) {
        return; // left to `atom`, one at a time
    }
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        atoms_.emplace(unknown[i], interned[i]);
    }
}

std::string X11Connection::atomName(Atom atom) {
    if (atom == None) {
        return {};
    }
    X11ErrorTrap trap(display_);
    char* name = XGetAtomName(display_, atom);
    std::string out = name != nullptr ? name : "";
    if (name != nullptr) {
        XFree(name);
    }
    return out;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
    // Earlier requests' errors belong to whoever sent them.
    XSync(display_, False);
    currentTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    currentTrap = outer_;
}

int X11ErrorTrap::sync() {
    XSync(display_, False);
    return error_;
}

std::optional<X11Property> readX11Property(Display* display, Window window, Atom property,
                                           bool remove) {
    X11Property out;
    long offset = 0; // in 32-bit units
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        X11ErrorTrap trap(display);
        const int status =
            XGetWindowProperty(display, window, property, offset, 1L << 20, False, AnyPropertyType,
                               &type, &format, &count, &after, &data);
        if (status != Success || trap.sync() != 0 || type == None) {
            if (data != nullptr) {
                XFree(data);
            }
            return std::nullopt;
        }
        out.type = type;
        out.format = format;
        if (format == 8) {
            out.bytes.append(reinterpret_cast<const char*>(data), count);
            offset += static_cast<long>(count / 4);
        } else {
            const long* values = reinterpret_cast<const long*>(data);
            if (format == 16) {
                const short* shorts = reinterpret_cast<const short*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    out.values.push_back(shorts[i]);
                }
                offset += static_cast<long>(count / 2);
            } else {
                out.values.insert(out.values.end(), values, values + count);
                offset += static_cast<long>(count);
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
        if (after == 0) {
            break;
        }
    }
    if (remove) {
        XDeleteProperty(display, window, property);
    }
    return out;
}

} // namespace murla
