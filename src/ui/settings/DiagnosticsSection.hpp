#pragma once

// The "Diagnostic Logging" section of the Advanced pane: status, the two opt-in buttons, preview,
// export and "Turn Off & Clear Logs", over the window's DiagnosticsSettings.

#include "app/settings/DiagnosticsSettings.hpp"
#include "base/Bytes.hpp"

#include <QGroupBox>

#include <exception>
#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;

namespace murla::ui {

class SaveFileChooser;

class DiagnosticsSection : public QGroupBox {
    Q_OBJECT

public:
    // Writes the bundle to the chosen file (atomically, private to the user, off the main thread)
    // and calls `done` on the main thread with the outcome.
    using WriteFile = std::function<void(std::filesystem::path path, Bytes contents,
                                         std::function<void(std::exception_ptr error)> done)>;

    // All three must outlive the section.
    DiagnosticsSection(DiagnosticsSettings& settings, SaveFileChooser& chooser, const Clock& clock,
                       WriteFile writeFile, QWidget* parent = nullptr);

    // Redraws from the settings' current state and the current time.
    void refresh();
    // "Export Diagnostics…".
    void exportDiagnostics();

private:
    DiagnosticsSettings& settings_;
    SaveFileChooser& chooser_;
    const Clock& clock_;
    WriteFile writeFile_;
    QLabel* status_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* export_ = nullptr;
    QWidget* previewBox_ = nullptr;
    QLabel* previewCount_ = nullptr;
    QLabel* previewCategories_ = nullptr;
    QLabel* previewStages_ = nullptr;
    QLabel* previewOutcomes_ = nullptr;
    QLabel* previewRedaction_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace murla::ui
