#pragma once

// A system tray on the test desktop: trayer along the top edge of the screen hosts the program's
// icon, and the icon, the popover and the icon's menu are found among the program's windows.

#include "e2e/X11Windows.hpp"

#include <sys/types.h>

#include <optional>

namespace murla::e2e {

inline constexpr const char* kTrayHost = "/usr/bin/trayer";

// A tray host for as long as the object lives.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // 0 when it could not be started.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// The icon of `pid` held in the tray.
std::optional<ProcessWindow> trayIconOf(pid_t pid);

// The popover (or the icon's menu): a window of its own that bypasses the window manager and sits
// in no tray.
std::optional<ProcessWindow> popoverOf(pid_t pid);

bool popoverIsOpen(pid_t pid);

} // namespace murla::e2e
