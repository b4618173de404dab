/*
 * Turns hints about a window into an application id and a display name. applicationIdFor() works
 * from the hints alone, while applicationNameFor() also reads desktop entry files in the folders
 * it is given, a list desktopEntryFolders() can build from the environment. Both try the GTK id,
 * then the launched desktop file, then the window's class and instance. All file lookups go
 * through desktopEntryValue(), and names found are kept in a cache for the life of the process.
 */
#include "platform/linux/ApplicationIdentity.hpp"

#include "base/AppPaths.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

namespace murla {

namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters outside ASCII
        // pass through unchanged.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

std::string trimmed(const std::string& text) {
    // The carriage return is trimmed too, so files with CRLF line ends still match the group
    // header and keys.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `key` in the [Desktop Entry] group (untranslated), or absent.
std::optional<std::string> desktopEntryValue(const std::filesystem::path& file,
                                             std::string_view key) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    bool inEntry = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            if (inEntry) {
                // The next group header ends the search, so a Name in a later group, such as an
                // action's, is not mistaken for the application's.
                return std::nullopt;
            }
            inEntry = text == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) {
            continue;
        }
        const auto equals = text.find('=');
        // The whole text before the first equals sign has to match: "Name = Editor" answers for
        // Name, but "Name[de]=Editor" does not.
        if (equals != std::string::npos && trimmed(text.substr(0, equals)) == key) {
            const std::string value = trimmed(text.substr(equals + 1));
            // The first matching key settles the answer; an empty value counts as absent.
            return value.empty() ? std::nullopt : std::optional<std::string>(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> nameOfDesktopId(const std::string& id,
                                           const std::vector<std::filesystem::path>& folders) {
    // The id becomes a file name, so a slash or a leading dot, which could lead out of the folder,
    // rules it out.
    if (id.empty() || id.find('/') != std::string::npos || id.starts_with(".")) {
        return std::nullopt;
    }
    for (const auto& folder : folders) {
        // The suffix is appended as text, because replace_extension() would turn org.example.App
        // into org.example.desktop.
        if (auto name = desktopEntryName(folder / (id + ".desktop"))) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> nameByStartupClass(const std::string& windowClass,
                                              const std::vector<std::filesystem::path>& folders) {
    if (windowClass.empty()) {
        return std::nullopt;
    }
    for (const auto& folder : folders) {
        // Errors go into this variable instead of being thrown: a missing or unreadable folder
        // ends only its own scan, and the next folder starts with a fresh one.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() != ".desktop") {
                continue;
            }
            // The comparison is case-sensitive, and an absent value never equals the class. A
            // match without a Name lets the scan go on.
            if (desktopEntryValue(it->path(), "StartupWMClass") == windowClass) {
                if (auto name = desktopEntryName(it->path())) {
                    return name;
                }
            }
        }
    }
    return std::nullopt;
}

std::string lookUpName(const ApplicationIdentityHints& hints,
                       const std::vector<std::filesystem::path>& folders) {
    if (hints.gtkApplicationId) {
        if (auto name = nameOfDesktopId(*hints.gtkApplicationId, folders)) {
            return *name;
        }
    }
    if (hints.launchedDesktopFile) {
        if (auto name = desktopEntryName(*hints.launchedDesktopFile)) {
            return *name;
        }
    }
    // The class is tried as given and in lower case, since file names are case-sensitive: class
    // Gimp finds gimp.desktop only on the second try.
    for (const std::string& id :
         {hints.windowClass, lowerAscii(hints.windowClass), hints.windowInstance}) {
        if (auto name = nameOfDesktopId(id, folders)) {
            return *name;
        }
    }
    // This may open each desktop entry in the folders, where the steps above open only files they
    // can name.
    if (auto name = nameByStartupClass(hints.windowClass, folders)) {
        return *name;
    }
    // The last resort may be an empty string, when both hints are empty.
    return !hints.executableName.empty() ? hints.executableName : hints.windowInstance;
}

} // namespace

std::string applicationIdFor(const ApplicationIdentityHints& hints) {
    if (hints.thisProcess) {
        return std::string(kApplicationId);
    }
    if (hints.gtkApplicationId && !hints.gtkApplicationId->empty()) {
        return *hints.gtkApplicationId;
    }
    if (hints.launchedDesktopFile) {
        std::string name = std::filesystem::path(*hints.launchedDesktopFile).filename().string();
        constexpr std::string_view suffix = ".desktop";
        // A file called just ".desktop" would leave an empty id, so it falls through to the window
        // class. A path ending in /foo.desktop gives foo.
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    if (!hints.windowClass.empty()) {
        return lowerAscii(hints.windowClass);
    }
    return lowerAscii(hints.windowInstance);
}

std::vector<std::filesystem::path> desktopEntryFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is treated as unset, and the folder under HOME is used instead. The
    // user's folder comes first in the list, so its entries win over the system's.
    if (dataHome != nullptr && dataHome[0] == '/') {
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    } else if (home != nullptr && home[0] == '/') {
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs =
        dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Splits at colons and drops empty or relative parts. For "/a::/b" the parts are "/a", "" and
    // "/b", giving /a/applications and /b/applications; start then becomes 7, past the size of 6,
    // and the loop ends.
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') {
            folders.emplace_back(std::filesystem::path(dir) / "applications");
        }
        start = end + 1;
    }
    return folders;
}

std::optional<std::string> desktopEntryName(const std::filesystem::path& file) {
    return desktopEntryValue(file, "Name");
}

std::string applicationNameFor(const ApplicationIdentityHints& hints,
                               const std::vector<std::filesystem::path>& folders) {
    if (hints.thisProcess) {
        return "Murla";
    }
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::string,
                           std::string, std::string, std::vector<std::filesystem::path>>;
    static std::mutex mutex;
    static std::map<Key, std::string> cache;
    // The key holds every input lookUpName() uses, so a different folder list gets its own entry.
    // A desktop file changed later is not noticed for a key already cached.
    Key key{hints.gtkApplicationId, hints.launchedDesktopFile, hints.windowClass,
            hints.windowInstance,   hints.executableName,      folders};
    {
        std::lock_guard lock(mutex);
        if (auto found = cache.find(key); found != cache.end()) {
            return found->second;
        }
    }
    // Runs without the lock, so slow file reads do not hold up other callers. Two threads may look
    // up the same key at once; emplace keeps the first result and both return it.
    std::string name = lookUpName(hints, folders);
    std::lock_guard lock(mutex);
    return cache.emplace(std::move(key), std::move(name)).first->second;
}

} // namespace murla
