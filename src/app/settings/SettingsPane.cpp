/*
 * Maps each settings pane to a title and a symbol name through two switches that return views of
 * string literals, so the results stay valid for the whole run.
 */
#include "app/settings/SettingsPane.hpp"

namespace murla {

std::string_view settingsPaneTitle(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "General";
    case SettingsPane::shortcuts:
        return "Shortcuts";
    case SettingsPane::localModels:
        return "Local Models";
    case SettingsPane::advanced:
        return "Advanced";
    }
    // Reached only by a value outside the four enumerators, which then reads as the General pane.
    return "General";
}

std::string_view settingsPaneSystemImage(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "gearshape";
    case SettingsPane::shortcuts:
        return "keyboard";
    case SettingsPane::localModels:
        return "externaldrive";
    case SettingsPane::advanced:
        return "wrench.and.screwdriver";
    }
    return "gearshape";
}

} // namespace murla
