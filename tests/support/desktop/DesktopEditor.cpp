/*
 * Runs the editor as a child process for the lifetime of the object. The constructor puts its own
 * variables first, adds the inherited ones they do not override, and spawns. The destructor sends
 * SIGTERM and leaves the wait to reapChild, which kills a child that lingers.
 */
#include "support/desktop/DesktopEditor.hpp"

#include "support/desktop/DesktopTarget.hpp"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace murla::test {

DesktopEditor::DesktopEditor(const std::filesystem::path& file) {
    std::vector<std::string> args = {kPath, "--disable-server", file.string()};
    const auto home = file.parent_path();
    std::vector<std::string> variables = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "XDG_DATA_HOME=" + (home / "data").string(),
                                          "XDG_CACHE_HOME=" + (home / "cache").string(),
                                          "GSETTINGS_BACKEND=memory"};
    // Kept as a count because emplace_back below may reallocate the vector and invalidate
    // iterators.
    const auto own = static_cast<std::ptrdiff_t>(variables.size());
    for (char** each = environ; *each != nullptr; ++each) {
        const std::string_view entry(*each);
        // The name keeps its '=', so "XDG_DATA_HOME=" cannot match a longer name. An entry without
        // '=' gives an empty name, which matches at once, so it is dropped.
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(variables.begin(), variables.begin() + own,
                         [&](const std::string& mine) { return mine.starts_with(name); })) {
            variables.emplace_back(entry);
        }
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor must not signal a stray
        // process.
        pid_ = 0;
    }
}

DesktopEditor::~DesktopEditor() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        reapChild(pid_);
    }
}

} // namespace murla::test
