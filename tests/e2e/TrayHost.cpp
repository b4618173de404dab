/*
 * Runs trayer as a child process for as long as a TrayHost lives, and picks the program's icon and
 * popover out of what windowsOf reports for a pid. The lookups keep no state: each asks the X
 * server afresh, so callers can poll until a window shows or goes.
 */
#include "e2e/TrayHost.hpp"

#include "support/desktop/DesktopTarget.hpp"

#include <signal.h>
#include <spawn.h>

#include <array>

extern char** environ;

namespace murla::e2e {

TrayHost::TrayHost() {
    std::array<const char*, 12> argv{kTrayHost, "--edge",        "top",     "--align",
                                     "right",   "--widthtype",   "request", "--height",
                                     "32",      "--SetDockType", "true",    nullptr};
    if (::posix_spawn(&pid_, kTrayHost, nullptr, nullptr, const_cast<char**>(argv.data()),
                      environ) != 0) {
        // After a failed spawn the pid is unspecified; 0 marks the failure for pid() and the
        // destructor.
        pid_ = 0;
    }
}

TrayHost::~TrayHost() {
    // kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        test::reapChild(pid_);
    }
}

std::optional<ProcessWindow> trayIconOf(pid_t pid) {
    for (const ProcessWindow& window : windowsOf(pid)) {
        if (window.embedded && window.viewable && window.width > 0 && window.height > 0) {
            return window;
        }
    }
    return std::nullopt;
}

std::optional<ProcessWindow> popoverOf(pid_t pid) {
    for (const ProcessWindow& window : windowsOf(pid)) {
        if (!window.embedded && window.overrideRedirect && window.viewable && window.width > 50) {
            return window;
        }
    }
    return std::nullopt;
}

bool popoverIsOpen(pid_t pid) {
    return popoverOf(pid).has_value();
}

} // namespace murla::e2e
