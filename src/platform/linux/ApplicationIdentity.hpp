#pragma once

// Which id names an application: the one function that decides it for every Linux backend.

#include <optional>
#include <string>

namespace murla {

struct ApplicationIdentityHints {
    std::optional<std::string> gtkApplicationId;    // _GTK_APPLICATION_ID of the window
    std::optional<std::string> launchedDesktopFile; // GIO_LAUNCHED_DESKTOP_FILE of the process
    std::string windowClass;                        // WM_CLASS res_class
    std::string windowInstance;                     // WM_CLASS res_name
};

// The desktop-file id when one is known (the GTK application id, or the desktop file the
// process was launched from, without ".desktop"), else the lower-cased window class, else the
// lower-cased instance name; empty when there is nothing.
std::string applicationIdFor(const ApplicationIdentityHints& hints);

} // namespace murla
