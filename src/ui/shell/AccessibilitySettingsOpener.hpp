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

// Starts the first installed program detached, with its fixed arguments (never through a
// shell); does nothing when none is installed or it cannot be started.
std::function<void()> accessibilitySettingsOpener();

} // namespace murla
