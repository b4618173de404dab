#pragma once

// The four panes of the settings window, in the order the sidebar lists them.

#include "base/Enum.hpp"

#include <array>
#include <string_view>

namespace murla {

enum class SettingsPane { general, shortcuts, localModels, advanced };

template <> struct EnumTable<SettingsPane> {
    static constexpr std::array entries{
        EnumEntry{SettingsPane::general, "general"},
        EnumEntry{SettingsPane::shortcuts, "shortcuts"},
        EnumEntry{SettingsPane::localModels, "localModels"},
        EnumEntry{SettingsPane::advanced, "advanced"},
    };
};

// "General", "Shortcuts", "Local Models", "Advanced".
std::string_view settingsPaneTitle(SettingsPane pane);
// The symbol beside the title: "gearshape", "keyboard", "externaldrive", "wrench.and.screwdriver".
std::string_view settingsPaneSystemImage(SettingsPane pane);

} // namespace murla
