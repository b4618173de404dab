/*
 * Observes and drives the X display from outside the program under test: finds windows by the
 * process id they announce, reads titles, icons and pixels, and fakes pointer clicks. No
 * connection outlives a call; each is opened on entry and closed by its DisplayHandle. Windows of
 * other processes can vanish between two requests, so most lookups swap in ignoreErrors while they
 * work. That handler is process-wide, hence the order at their end: XSync first, so that late
 * errors still meet it, then the previous handler goes back.
 */
#include "e2e/X11Windows.hpp"

#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>

namespace murla::e2e {

namespace {

// unique_ptr skips the deleter for a null pointer, so a failed XOpenDisplay never reaches
// XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle openDisplay() {
    return DisplayHandle(XOpenDisplay(nullptr));
}

// The process id a window announces; windows can vanish while they are looked at.
std::optional<pid_t> pidOf(Display* display, Window window) {
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // The count is 0 when the property has another type, so the data is read only when exactly
        // one item came back.
        if (count == 1) {
            pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// Prefers the UTF-8 _NET_WM_NAME, of which it reads at most 1024 four-byte units (4096 bytes), and
// falls back to the older WM_NAME through XFetchName. A window with neither gives an empty string,
// not a failure.
std::string titleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Xlib's default handler ends the process on a protocol error such as BadWindow. With this one the
// failed request just reports failure through its return value, which the callers check.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// `holder` is the pid of the nearest ancestor that names its process.
void collect(Display* display, Window window, std::optional<pid_t> holder, pid_t pid,
             std::vector<ProcessWindow>& found) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A zero status means the window went away after its parent listed it; its subtree is skipped
    // and the walk goes on with its siblings.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return;
    }
    // The root is never asked for a pid, so it can neither match nor count as the holder of the
    // windows below it.
    const std::optional<pid_t> own = window == root ? std::nullopt : pidOf(display, window);
    XWindowAttributes attributes;
    if (own == pid && XGetWindowAttributes(display, window, &attributes) != 0) {
        ProcessWindow entry;
        entry.id = window;
        // A window manager's frame names no process; a tray host's window does.
        entry.embedded = holder.has_value() && holder != pid;
        entry.overrideRedirect = attributes.override_redirect != 0;
        entry.viewable = attributes.map_state == IsViewable;
        entry.width = attributes.width;
        entry.height = attributes.height;
        Window child = 0;
        // The position in the attributes is relative to the parent window. Translating the
        // window's own 0,0 to the root gives screen coordinates, which clickAt and isUniform work
        // in.
        XTranslateCoordinates(display, window, root, 0, 0, &entry.x, &entry.y, &child);
        entry.title = titleOf(display, window);
        found.push_back(entry);
    }
    // A window without a pid passes its holder on. Looking for pid 10: inside a window of pid 20
    // the holder is 20 and the match is embedded; inside an unnamed frame under the root the
    // holder stays empty and it is not.
    for (unsigned int i = 0; i < count; ++i) {
        collect(display, children[i], own ? own : holder, pid, found);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

} // namespace

// Returns the widest image among the sizes the window offers, or nothing when there is no display,
// no such property or no complete entry.
std::optional<QImage> windowIcon(unsigned long window) {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    auto* previous = XSetErrorHandler(ignoreErrors);
    const Atom netIcon = XInternAtom(display.get(), "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<QImage> largest;
    if (XGetWindowProperty(display.get(), window, netIcon, 0, 1L << 20, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Width, height, then width × height ARGB values, for each size in turn; Xlib hands
        // 32-bit items over as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        unsigned long at = 0;
        while (at + 2 <= count) {
            const unsigned long width = values[at];
            const unsigned long height = values[at + 1];
            // An entry that is empty or claims more values than were read ends the scan, keeping
            // what was found so far. A 16 × 16 icon at index 0 takes 2 + 256 values, so the next
            // one starts at 258.
            if (width == 0 || height == 0 || at + 2 + width * height > count) {
                break;
            }
            // Only widths are compared, and of two equal ones the first stays.
            if (!largest || static_cast<unsigned long>(largest->width()) < width) {
                QImage image(static_cast<int>(width), static_cast<int>(height),
                             QImage::Format_ARGB32);
                for (unsigned long y = 0; y < height; ++y) {
                    for (unsigned long x = 0; x < width; ++x) {
                        image.setPixel(static_cast<int>(x), static_cast<int>(y),
                                       static_cast<QRgb>(values[at + 2 + y * width + x]));
                    }
                }
                largest = image;
            }
            at += 2 + width * height;
        }
        XFree(data);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return largest;
}

// Lists the process's windows, unmapped ones too, each before its descendants. An empty result can
// also mean that the display could not be opened.
std::vector<ProcessWindow> windowsOf(pid_t pid) {
    std::vector<ProcessWindow> found;
    const DisplayHandle display = openDisplay();
    if (!display) {
        return found;
    }
    auto* previous = XSetErrorHandler(ignoreErrors);
    collect(display.get(), DefaultRootWindow(display.get()), std::nullopt, pid, found);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

// An untitled window still counts, since its title is then an empty string rather than nullopt.
bool hasMappedWindow(pid_t pid) {
    return mappedWindowTitle(pid).has_value();
}

// Goes by the window manager's _NET_CLIENT_LIST instead of walking the tree, so it finds nothing
// unless a window manager keeps that list. The first viewable window of the process decides.
std::optional<std::string> mappedWindowTitle(pid_t pid) {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    const Atom clientList = XInternAtom(display.get(), "_NET_CLIENT_LIST", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    auto* previous = XSetErrorHandler(ignoreErrors);
    if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), clientList, 0, 4096,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            if (pidOf(display.get(), windows[i]) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display.get(), windows[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    found = titleOf(display.get(), windows[i]);
                }
            }
        }
        XFree(data);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

std::optional<pid_t> activeWindowPid() {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), active, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (count == 1) {
            window = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
        }
        XFree(data);
    }
    // Zero covers both a missing property and a window manager saying that no window is active.
    if (window == 0) {
        return std::nullopt;
    }
    // The active window may have closed since the property was read, so the pid lookup needs the
    // tolerant handler.
    auto* previous = XSetErrorHandler(ignoreErrors);
    const std::optional<pid_t> pid = pidOf(display.get(), window);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return pid;
}

// An XEmbed tray announces itself by owning a selection named after the screen,
// _NET_SYSTEM_TRAY_S0 for screen 0. A StatusNotifier host is not seen here.
bool systemTrayIsPresent() {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return false;
    }
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display.get()));
    const Atom selection = XInternAtom(display.get(), name.c_str(), False);
    return XGetSelectionOwner(display.get(), selection) != None;
}

void clickAt(int x, int y, unsigned button) {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return;
    }
    // Fake button events land wherever the pointer is, so it has to move first.
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), x, y, CurrentTime);
    XTestFakeButtonEvent(display.get(), button, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), button, False, CurrentTime);
    // Returns once the server has processed the events; the program may not have reacted yet, so
    // callers wait for the effect.
    XSync(display.get(), False);
}

// Tells whether all pixels of a screen area have the same value. It also answers true when the
// area is empty or cannot be read, so a false result proves that something was drawn.
bool isUniform(int x, int y, int width, int height) {
    const DisplayHandle display = openDisplay();
    if (!display || width <= 0 || height <= 0) {
        return true;
    }
    auto* previous = XSetErrorHandler(ignoreErrors);
    // XGetImage fails when the rectangle reaches beyond the screen, which ends below as a null
    // image.
    XImage* image =
        XGetImage(display.get(), DefaultRootWindow(display.get()), x, y,
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (image == nullptr) {
        return true;
    }
    const unsigned long first = XGetPixel(image, 0, 0);
    bool uniform = true;
    for (int row = 0; row < height && uniform; ++row) {
        for (int column = 0; column < width && uniform; ++column) {
            uniform = XGetPixel(image, column, row) == first;
        }
    }
    XDestroyImage(image);
    return uniform;
}

bool saveScreenshot(const std::filesystem::path& file) {
    const DisplayHandle display = openDisplay();
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display.get(), root, &attributes) == 0) {
        return false;
    }
    XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts fit a visual with red in bits 16 to 23, green in 8 to 15 and blue in 0 to
            // 7: pixel 0xC81E00 gives 200, 30, 0.
            row[x] = qRgb(static_cast<int>((pixel & image->red_mask) >> 16),
                          static_cast<int>((pixel & image->green_mask) >> 8),
                          static_cast<int>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    // A directory that cannot be created is not reported here; the save below then fails and
    // returns false.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    return picture.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace murla::e2e
