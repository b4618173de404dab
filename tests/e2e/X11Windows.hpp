#pragma once

// What the X server shows of a process, read the way a user sees the screen: its windows
// (managed, popups that bypass the window manager, and windows embedded in another program's,
// as a tray icon is), a mouse click at a point, and a screenshot for a person to look at later.
// Each call opens its own connection, so it can be used from any thread of a test.

#include <QImage>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla::e2e {

struct ProcessWindow {
    unsigned long id = 0;
    // Its parent is not the root window: another program holds it (a tray host, for an icon).
    bool embedded = false;
    // It bypasses the window manager (popups, menus, tray icons).
    bool overrideRedirect = false;
    bool viewable = false;
    // In root-window coordinates.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // _NET_WM_NAME, else WM_NAME; empty when it has none.
    std::string title;
};

// The largest icon a window gives the window manager and the task switcher (_NET_WM_ICON), as
// an image; none when it gives none, and the desktop shows a generic icon.
std::optional<QImage> windowIcon(unsigned long window);

// Every window anywhere in the tree whose _NET_WM_PID is `pid`.
std::vector<ProcessWindow> windowsOf(pid_t pid);

// True when a window of `pid` that the window manager manages is mapped (the program shows no
// such window here apart from its review panel: there is no tray, and onboarding is done).
bool hasMappedWindow(pid_t pid);

// The title of a mapped window of `pid` that the window manager manages, when there is one.
std::optional<std::string> mappedWindowTitle(pid_t pid);

// The process of the window the window manager names active (_NET_ACTIVE_WINDOW), if any.
std::optional<pid_t> activeWindowPid();

// True when some window owns the system tray selection of the default screen.
bool systemTrayIsPresent();

// A click (press and release) at a point of the root window: button 1 is the left button, 3 the
// right one.
void clickAt(int x, int y, unsigned button = 1);

// True when every pixel of the screen in the rectangle has one colour (nothing drawn there).
bool isUniform(int x, int y, int width, int height);

// The whole screen as a PNG file; false when it cannot be read or written.
bool saveScreenshot(const std::filesystem::path& file);

} // namespace murla::e2e
