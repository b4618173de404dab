#include "lab/LabApplication.hpp"

#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

extern char** environ;

namespace murla::lab {

namespace fs = std::filesystem;

namespace {

// The test's environment with `own` entries added or put in place of the inherited ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& own) {
    std::vector<std::string> variables = own;
    for (char** each = environ; *each != nullptr; ++each) {
        const std::string_view entry(*each);
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(own.begin(), own.end(),
                         [&](const std::string& mine) { return mine.starts_with(name); })) {
            variables.emplace_back(entry);
        }
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& each : strings) {
        result.push_back(each.data());
    }
    result.push_back(nullptr);
    return result;
}

// Settings, caches and data of a desktop application kept inside the test's folder: nothing of
// an earlier run (a restored session, an autosave) changes what it shows.
std::vector<std::string> privateHomes(const fs::path& folder) {
    fs::create_directories(folder);
    return {"XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CACHE_HOME=" + (folder / "cache").string(), "GSETTINGS_BACKEND=memory"};
}

fs::path fileWith(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A local page with a textarea, an input and a contenteditable, `values` in them in that order,
// and the one with the id `focused` focused when it has loaded.
fs::path fieldsPage(const fs::path& folder, const std::array<std::string, 3>& values,
                    const std::string& focused) {
    return fileWith(
        folder, "fields.html",
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Fields</title></head>\n"
        "<body onload=\"document.getElementById('" +
            focused + "').focus()\">\n<textarea id=\"area\" rows=\"4\" cols=\"40\">" + values[0] +
            "</textarea>\n<input id=\"line\" type=\"text\" size=\"40\" value=\"" + values[1] +
            // Spaces at either end of the text would otherwise collapse in the editable block.
            "\">\n<div id=\"rich\" contenteditable=\"true\" style=\"white-space: pre-wrap\">" +
            values[2] + "</div>\n</body></html>\n");
}

LabApplication::Launch chromium(const fs::path& folder, const std::string& text,
                                const std::string& field) {
    const auto value = [&](const std::string& id) { return id == field ? text : std::string(); };
    const fs::path page = fieldsPage(folder, {value("area"), value("line"), value("rich")}, field);
    LabApplication::Launch launch;
    // The machine's own tests run as root, where Chromium starts only without its sandbox.
    launch.arguments = {"/usr/bin/chromium",
                        "--no-sandbox",
                        "--user-data-dir=" + (folder / "profile").string(),
                        "--no-first-run",
                        "--no-default-browser-check",
                        "--force-renderer-accessibility",
                        "--disable-dev-shm-usage",
                        "--password-store=basic",
                        "--disable-gpu",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "file://" + page.string()};
    launch.environment = privateHomes(folder);
    return launch;
}

// A program in a terminal that writes whatever reaches the terminal to "typed.txt" in `folder`,
// unbuffered and silent: each key is in the file at once. `text` is shown first, as a prompt.
std::vector<std::string> typedIntoFile(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    return {"sh", "-c", "printf '%s' \"$1\"; stty -icanon -echo; exec cat > \"$0\"",
            (folder / "typed.txt").string(), text};
}

} // namespace

LabApplication::LabApplication(Launch launch) {
    std::vector<std::string> environment = environmentWith(launch.environment);
    auto argv = pointers(launch.arguments);
    auto envp = pointers(environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: what the application starts is stopped with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0) {
        pid_ = 0;
    }
    posix_spawnattr_destroy(&attributes);
}

LabApplication::~LabApplication() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    test::reapChild(pid_);
    // Helpers that outlived the first process (LibreOffice's, Chromium's) go with the group.
    ::kill(-pid_, SIGKILL);
}

std::optional<pid_t> LabApplication::waitForActiveWindow(std::chrono::seconds timeout) {
    ManualExecutor main;
    X11Workspace workspace(main);
    std::optional<pid_t> found;
    test::pumpUntil(
        main,
        [&] {
            // The application's own process, or one in its process group.
            const auto front = workspace.frontmostApplication();
            if (front && front->pid > 0 && ::getpgid(front->pid) == pid_) {
                found = front->pid;
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<AccessibleElement>
LabApplication::waitForFocusedText(AtspiAccessibility& accessibility, pid_t owner,
                                   const std::string& text, std::chrono::seconds timeout) {
    std::optional<AccessibleElement> found;
    const bool reached = test::eventually(
        [&] {
            found = accessibility.focusedElement(owner);
            return found && accessibility.stringAttribute(*found, ax::value) == text;
        },
        timeout);
    return reached ? found : std::nullopt;
}

LabApplication::Launch LabApplication::writer(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/lib/libreoffice/program/soffice",
                        "-env:UserInstallation=file://" + (folder / "profile").string(),
                        "--norestore",
                        "--nologo",
                        "--writer",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("SAL_USE_VCLPLUGIN=gtk3");
    return launch;
}

LabApplication::Launch LabApplication::gedit(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/gedit", "--standalone",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::mousepad(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/mousepad", "--disable-server",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::featherpad(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/featherpad", "--standalone",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    return launch;
}

LabApplication::Launch LabApplication::chromiumTextarea(const fs::path& folder,
                                                        const std::string& text) {
    return chromium(folder, text, "area");
}

LabApplication::Launch LabApplication::chromiumInput(const fs::path& folder,
                                                     const std::string& text) {
    return chromium(folder, text, "line");
}

LabApplication::Launch LabApplication::chromiumEditable(const fs::path& folder,
                                                        const std::string& text) {
    return chromium(folder, text, "rich");
}

LabApplication::Launch LabApplication::xterm(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/xterm", "-e"};
    for (auto& each : typedIntoFile(folder, text)) {
        launch.arguments.push_back(std::move(each));
    }
    launch.environment = privateHomes(folder);
    return launch;
}

} // namespace murla::lab
