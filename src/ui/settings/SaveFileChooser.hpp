#pragma once

// Asks the user where to save a file. The program shows the desktop's save dialog; tests script
// the answer. A cancel is none, never an error.

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace murla::ui {

struct SaveFileRequest {
    QString title;
    QString suggestedName;
    // A Qt name filter: "ZIP archive (*.zip)".
    QString filter;
};

class SaveFileChooser {
public:
    virtual ~SaveFileChooser() = default;
    virtual std::optional<std::filesystem::path>
    chooseSaveLocation(QWidget* parent, const SaveFileRequest& request) = 0;
};

// QFileDialog, modal over `parent`, starting in the home folder.
class DialogSaveFileChooser final : public SaveFileChooser {
public:
    std::optional<std::filesystem::path>
    chooseSaveLocation(QWidget* parent, const SaveFileRequest& request) override;
};

} // namespace murla::ui
