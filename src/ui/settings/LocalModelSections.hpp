#pragma once

// The four model lists of the Local Models pane: for a role, the installed models (the "Active"
// picker, one row per model with its badge, version and size, "Update" and "Remove") and the
// downloadable ones ("Download" or "Cancel", with the live progress). Each section mirrors the
// rows it is given and hands presses back; the pane decides what they do.
//
// Rows are kept while the list of ids stays the same, so that a progress tick redraws a bar
// without taking the keyboard focus from the button the user is on.

#include "core/models/LocalModelEvaluationCatalog.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <QGroupBox>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace murla::ui {

// The recommendation badge of a profile, or none for a profile without a label.
QLabel* makeRecommendationBadge(const LocalModelEvaluationProfile& profile, QWidget* parent);

struct InstalledModelRow {
    LocalModelRecord record;
    bool hasUpdate = false;
    bool updateEnabled = true;
};

class InstalledModelsSection : public QGroupBox {
    Q_OBJECT

public:
    InstalledModelsSection(std::string role, const QString& title, QWidget* parent = nullptr);

    // The rows in display order and the role's active model.
    void setRows(const std::vector<InstalledModelRow>& rows, const std::string& activeID);

    std::function<void(const std::string& id)> onChooseActive;
    std::function<void(const LocalModelRecord& record)> onUpdate;
    std::function<void(const LocalModelRecord& record)> onRemove;

    const std::string& role() const { return role_; }
    QLabel* emptyNote() const { return empty_; }
    QComboBox* activePicker() const { return active_; }
    // The row's buttons, or none when no row has that id.
    QPushButton* updateButton(const std::string& id) const;
    QPushButton* removeButton(const std::string& id) const;
    QWidget* row(const std::string& id) const;

private:
    struct Row {
        std::string id;
        QWidget* widget = nullptr;
        QLabel* caption = nullptr;
        QPushButton* update = nullptr;
        QPushButton* remove = nullptr;
    };
    void rebuild(const std::vector<InstalledModelRow>& rows);
    const Row* find(const std::string& id) const;

    std::string role_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QComboBox* active_ = nullptr;
    std::vector<Row> rows_;
    std::vector<InstalledModelRow> shown_;
};

struct AvailableModelRow {
    ModelRegistryEntry entry;
    bool downloading = false; // the manager is downloading this id
    bool downloadEnabled = true;
    bool cancelEnabled = true;
    std::optional<LocalModelTransferProgress> progress;
};

class AvailableModelsSection : public QGroupBox {
    Q_OBJECT

public:
    AvailableModelsSection(std::string role, const QString& title, QWidget* parent = nullptr);

    // No rows hides the whole section, title included.
    void setRows(const std::vector<AvailableModelRow>& rows);

    std::function<void(const ModelRegistryEntry& entry)> onDownload;
    std::function<void(const std::string& id)> onCancel;

    const std::string& role() const { return role_; }
    // The row's controls, or none when no row has that id.
    QPushButton* downloadButton(const std::string& id) const;
    QPushButton* cancelButton(const std::string& id) const;
    QProgressBar* progressBar(const std::string& id) const;
    QLabel* progressText(const std::string& id) const;
    std::vector<std::string> rowIDs() const;

private:
    struct Row {
        ModelRegistryEntry entry;
        QWidget* widget = nullptr;
        QPushButton* download = nullptr;
        QPushButton* cancel = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* progressText = nullptr;
    };
    const Row* find(const std::string& id) const;

    std::string role_;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
};

} // namespace murla::ui
