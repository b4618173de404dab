#pragma once

// Opens the desktop's accessibility settings, where the user turns on the assistive technologies
// that let Murla read and write text in other applications. Installed by the composition root as
// the state object's `openAccessibilitySettings` operation.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct SettingsProgram {
    std::string program;
    std::vector<std::string> arguments;

    bool operator==(const SettingsProgram&) const = default;
};

// The accessibility settings programs of the common desktops, in the order they are tried.
const std::vector<SettingsProgram>& accessibilitySettingsPrograms();

// The first program that `findExecutable` finds, with its full path; none when none is installed.
std::optional<SettingsProgram> firstInstalledAccessibilitySettingsProgram(
    const std::function<std::optional<std::string>(const std::string& name)>& findExecutable);

// What a press says when no accessibility settings program is installed.
inline constexpr const char* kNoAccessibilitySettingsProgram =
    "No accessibility settings program was found on this desktop (GNOME Settings, KDE System "
    "Settings, or the Xfce or MATE accessibility settings). Turn on assistive technologies in your "
    "desktop's own settings, then press Re-check.";

// The command that turns the desktop's accessibility on where GSettings holds the switch (the
// AT-SPI bus launcher reads this key into org.a11y.Status.IsEnabled, which the toolkits follow).
inline constexpr const char* kTurnOnAccessibilityCommand =
    "gsettings set org.gnome.desktop.interface toolkit-accessibility true";

// What a press says when `program` was found but could not be started.
std::string accessibilitySettingsProgramFailed(const std::string& program);

// `reason` followed by the command above when `hasGsettings`.
std::string withAccessibilityCommand(std::string reason, bool hasGsettings);

// Starts the first installed program detached, with its fixed arguments (never through a
// shell). Returns why nothing was opened, with what to do instead; empty when it started.
std::function<std::string()> accessibilitySettingsOpener();

} // namespace murla
