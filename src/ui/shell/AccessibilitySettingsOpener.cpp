/*
 * Finds an installed accessibility settings program and starts it, or explains in words for the
 * user why none opened. The opener searches the fixed list with a PATH lookup, launches the first
 * match, and on either failure builds a message that may end with a terminal command.
 */
#include "ui/shell/AccessibilitySettingsOpener.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace murla {

const std::vector<SettingsProgram>& accessibilitySettingsPrograms() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The order is the priority when several are installed.
    static const std::vector<SettingsProgram> programs{
        {"gnome-control-center", {"universal-access"}},
        {"systemsettings", {"kcm_access"}},
        {"xfce4-accessibility-settings", {}},
        {"mate-at-properties", {}},
    };
    return programs;
}

std::optional<SettingsProgram> firstInstalledAccessibilitySettingsProgram(
    const std::function<std::optional<std::string>(const std::string& name)>& findExecutable) {
    for (const SettingsProgram& candidate : accessibilitySettingsPrograms()) {
        if (std::optional<std::string> path = findExecutable(candidate.program)) {
            // The found path replaces the bare name and the arguments are kept: if only
            // systemsettings is found, at /usr/bin/systemsettings, the result is that path with
            // kcm_access.
            return SettingsProgram{std::move(*path), candidate.arguments};
        }
    }
    return std::nullopt;
}

std::string accessibilitySettingsProgramFailed(const std::string& program) {
    return "The accessibility settings (" + program +
           ") could not be started. Turn on assistive technologies in your desktop's own "
           "settings, then press Re-check.";
}

std::string withAccessibilityCommand(std::string reason, bool hasGsettings) {
    if (hasGsettings) {
        // The added text begins with a space because it follows a finished sentence.
        reason += std::string(" Or turn it on from a terminal: ") + kTurnOnAccessibilityCommand;
    }
    return reason;
}

std::function<std::string()> accessibilitySettingsOpener() {
    // The lookups run on each call, so a program installed while Murla is running is found at the
    // next press.
    return []() -> std::string {
        const auto found = firstInstalledAccessibilitySettingsProgram(
            [](const std::string& name) -> std::optional<std::string> {
                const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
                if (path.isEmpty()) {
                    return std::nullopt;
                }
                return path.toStdString();
            });
        const bool hasGsettings =
            !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
        if (!found) {
            return withAccessibilityCommand(kNoAccessibilitySettingsProgram, hasGsettings);
        }
        QStringList arguments;
        for (const std::string& argument : found->arguments) {
            arguments << QString::fromStdString(argument);
        }
        // Only the first match is tried; if it cannot be started, the message names its path and
        // the rest of the list is not visited.
        if (!QProcess::startDetached(QString::fromStdString(found->program), arguments)) {
            return withAccessibilityCommand(accessibilitySettingsProgramFailed(found->program),
                                            hasGsettings);
        }
        // An empty string tells the caller that the program was started.
        return {};
    };
}

} // namespace murla
