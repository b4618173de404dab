#include "ui/shell/AccessibilitySettingsOpener.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace murla {

const std::vector<SettingsProgram>& accessibilitySettingsPrograms() {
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
            return SettingsProgram{std::move(*path), candidate.arguments};
        }
    }
    return std::nullopt;
}

std::function<void()> accessibilitySettingsOpener() {
    return [] {
        const auto found = firstInstalledAccessibilitySettingsProgram(
            [](const std::string& name) -> std::optional<std::string> {
                const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
                if (path.isEmpty()) {
                    return std::nullopt;
                }
                return path.toStdString();
            });
        if (!found) {
            return;
        }
        QStringList arguments;
        for (const std::string& argument : found->arguments) {
            arguments << QString::fromStdString(argument);
        }
        QProcess::startDetached(QString::fromStdString(found->program), arguments);
    };
}

} // namespace murla
