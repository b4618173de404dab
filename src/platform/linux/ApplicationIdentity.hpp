#pragma once

// Which id and which name stand for an application: the one place that decides it for every
// Linux backend.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct ApplicationIdentityHints {
    std::optional<std::string> gtkApplicationId;    // _GTK_APPLICATION_ID of the window
    std::optional<std::string> launchedDesktopFile; // GIO_LAUNCHED_DESKTOP_FILE of the process
    std::string windowClass;                        // WM_CLASS res_class
    std::string windowInstance;                     // WM_CLASS res_name
    // The window belongs to this very process (its _NET_WM_PID is ours).
    bool thisProcess = false;
    // The base name of the process's executable; empty when unknown.
    std::string executableName;
};

// This program's own id ("app.murla.Murla") for its own windows; else the desktop-file id when
// one is known (the GTK application id, or the desktop file the process was launched from,
// without ".desktop"), else the lower-cased window class, else the lower-cased instance name;
// empty when there is nothing.
std::string applicationIdFor(const ApplicationIdentityHints& hints);

// The folders desktop entries are looked for in: $XDG_DATA_HOME (default ~/.local/share), then
// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), each with "applications" added.
std::vector<std::filesystem::path> desktopEntryFolders();

// The untranslated Name= of a desktop entry's [Desktop Entry] group; absent when the file cannot
// be read or has none.
std::optional<std::string> desktopEntryName(const std::filesystem::path& file);

// The name a person knows the application by: "Murla" for this program, else the Name of its
// desktop entry (by GTK application id, launching desktop file, window class or instance as a
// desktop-file id, else the entry whose StartupWMClass is the window class), else the
// executable's name, else the instance name. Never a window title. Reads files: call it off the
// main thread. Answers are kept per set of hints for the life of the process.
std::string applicationNameFor(const ApplicationIdentityHints& hints,
                               const std::vector<std::filesystem::path>& folders);

} // namespace murla
