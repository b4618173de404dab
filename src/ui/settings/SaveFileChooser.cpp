/*
 * Offers the suggested name inside the home folder as the dialog's starting path, and turns the
 * empty string Qt returns on a cancel into none.
 */
#include "ui/settings/SaveFileChooser.hpp"

#include <QDir>
#include <QFileDialog>

namespace murla::ui {

std::optional<std::filesystem::path>
DialogSaveFileChooser::chooseSaveLocation(QWidget* parent, const SaveFileRequest& request) {
    const QString start = QDir::home().filePath(request.suggestedName);
    const QString chosen =
        QFileDialog::getSaveFileName(parent, request.title, start, request.filter);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(chosen.toStdString());
}

} // namespace murla::ui
