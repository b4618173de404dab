#pragma once

// One connection to the X server, and the error handling every X11 backend shares.
//
// Each backend thread owns its connection; nothing here is shared between threads except the
// process-wide error handler, which never ends the process: Xlib's default handler exits on any
// error, and a requestor window that vanishes in the middle of a clipboard transfer is routine.
// A lost server is the one exception: the first thread that learns it (an X11 backend through
// Xlib, or the main thread through Qt's xcb platform) writes one lifecycle line and ends the
// process with kLostServerExitStatus, running no exit handlers; no thread calls exit().
// Code that needs to know whether its requests failed (a key grab another client holds) opens an
// X11ErrorTrap around them.
//
// Xlib stays out of our headers: its macros (None, Bool, Status, Success, …) would leak into every
// includer and break Qt and GoogleTest headers. The types our headers hold are declared below as
// Xlib declares them; sources that call Xlib include it themselves.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's own types, redeclared exactly as <X11/X.h> and <X11/Xlib.h> declare them for clients.
struct _XDisplay;
typedef struct _XDisplay Display;
union _XEvent;
typedef union _XEvent XEvent;
typedef unsigned long XID;
typedef unsigned long Atom;
typedef unsigned long Time;
typedef unsigned long KeySym;
typedef unsigned char KeyCode;
typedef XID Window;

namespace murla {

// Xlib's None and CurrentTime, for headers that cannot see its macros.
inline constexpr unsigned long kX11None = 0;
inline constexpr Time kX11CurrentTime = 0;

// No X11 display reachable: no DISPLAY, a Wayland session without Xwayland, or a refused
// connection.
class DesktopUnavailableError : public std::exception {
public:
    enum class Case { waylandOnly, noDisplay };

    explicit DesktopUnavailableError(Case errorCase);
    Case errorCase() const { return case_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case case_;
    std::string message_;
};

class X11Connection {
public:
    // The exit status of a program whose X server went away.
    static constexpr int kLostServerExitStatus = 1;

    // Throws DesktopUnavailableError. The first call installs the process-wide error handlers.
    static std::unique_ptr<X11Connection> open();
    // Installs the process-wide error handlers again, over whatever a library put in their place
    // since (Qt's xcb platform installs its own as it starts, so the program calls this once its
    // QApplication exists). Errors no X11ErrorTrap is waiting for go on to the handler that was
    // there before. Also routes the warning with which Qt's xcb platform reports a broken
    // connection (just before it would call exit()) to the lost-server ending. Returns whether a
    // trap now sees the error of a request that must fail.
    static bool installErrorHandlers();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    Atom atom(const std::string& name);
    // Interns the names not known yet all in one round trip to the server, so that `atom` then
    // answers them without one each.
    void internAtoms(const std::vector<std::string>& names);
    std::string atomName(Atom atom);

private:
    explicit X11Connection(Display* display);

    Display* display_;
    Window root_;
    std::map<std::string, Atom, std::less<>> atoms_;
};

// Collects the first X error of the requests sent on `display` by this thread while it lives.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled everything sent so far; the first error code, 0 when
    // there was none.
    int sync();

    // For the process-wide error handler: records `errorCode` in the innermost trap of this
    // thread on `display`; false when none is open there.
    static bool record(Display* display, int errorCode) noexcept;

private:
    Display* display_;
    int error_ = 0;
    X11ErrorTrap* outer_;
};

// Properties of windows, read whole. Absent when the window or the property is gone.
struct X11Property {
    Atom type = kX11None;
    int format = 0;
    std::string bytes;        // format 8
    std::vector<long> values; // format 16 and 32 (Xlib widens them to long)
};
std::optional<X11Property> readX11Property(Display* display, Window window, Atom property,
                                           bool remove = false);

} // namespace murla
