#pragma once

// The Local Models pane: the dictation engine and the Parakeet model (its source, Prepare and
// Unload),
// whether offline processing is ready and how much disk the models use, the starter pack and
// Update All, the installed and downloadable models of each role, and the manager's last
// error. It keeps only its status line; everything else is the state object's or the download
// manager's, read afresh in the turn after any of them changes.
//
// Downloads it starts are kept in the window's task registry under "starter-pack", "update-all"
// or the model id, so that closing the window cancels them; what follows a download (a warm-up
// of the writing model) still runs after the window is gone.

#include "app/settings/DownloadTaskRegistry.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QGroupBox;
class QScrollArea;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QPushButton;

namespace murla {
class LocalModelDownloadManager;
class MurlaAppState;
} // namespace murla

namespace murla::ui {

class AvailableModelsSection;
class CoalescedRefresh;
class InstalledModelsSection;
class StatusRow;

class LocalModelsPane : public QWidget {
    Q_OBJECT

public:
    // Asks for a Parakeet model file; none when the user cancels.
    using ModelFileChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
    // Asks for one warm-up of the writing model after a download; may run after the pane is gone.
    using WarmupRequest = std::function<void()>;

    // `state` and `localModels` outlive the pane; `downloadTasks` is the window's registry.
    LocalModelsPane(MurlaAppState& state, LocalModelDownloadManager& localModels,
                    std::shared_ptr<DownloadTaskRegistry> downloadTasks, QWidget* parent = nullptr);
    ~LocalModelsPane() override;

    // The desktop's file dialog unless replaced.
    void setModelFileChooser(ModelFileChooser chooser) { chooseModelFile_ = std::move(chooser); }
    // The state object's queued warm-up unless replaced.
    void setWarmupRequest(WarmupRequest request) { requestWarmup_ = std::move(request); }

    // Reads the state afresh (also done in the turn after any value it shows changes).
    void refresh();

    void startStarterDownload();
    void startUpdateAll();
    // None does nothing (an update whose newer entry has gone meanwhile).
    void startDownload(const std::optional<ModelRegistryEntry>& entry);
    void cancelDownload(const std::string& id);
    void removeModel(const LocalModelRecord& record);
    void chooseActiveModel(const std::string& role, const std::string& id);

    const std::string& modelStatusMessage() const { return modelStatusMessage_; }
    bool isRefreshingRegistry() const { return registryRefresh_ && !registryRefresh_->isDone(); }

    QComboBox* enginePicker() const { return engine_; }
    QLabel* parakeetState() const { return parakeetState_; }
    QPushButton* prepareButton() const { return prepare_; }
    QPushButton* unloadButton() const { return unload_; }
    QLineEdit* parakeetSource() const { return parakeetSource_; }
    QLineEdit* parakeetSHA256() const { return parakeetSHA256_; }
    QPushButton* chooseModelFileButton() const { return chooseFile_; }
    StatusRow* readinessRow() const { return readiness_; }
    QLabel* runtimeMessage() const { return runtimeMessage_; }
    QLabel* diskUsed() const { return diskUsed_; }
    QLabel* statusMessage() const { return status_; }
    QPushButton* refreshButton() const { return refreshModels_; }
    QPushButton* starterPackButton() const { return starterPack_; }
    QPushButton* updateAllButton() const { return updateAll_; }
    InstalledModelsSection* installedSection(const std::string& role) const;
    AvailableModelsSection* availableSection(const std::string& role) const;
    QGroupBox* errorSection() const { return errorSection_; }
    QLabel* errorText() const { return errorText_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The pane's sections, built in the order they are shown.
    QGroupBox* buildEngineSection(QWidget* content);
    void addParakeetSourceRows(QGroupBox* engine, QVBoxLayout* engineLayout);
    QGroupBox* buildReadinessSection(QWidget* content);
    void buildModelLists(QWidget* content, QVBoxLayout* layout);
    QGroupBox* buildErrorSection(QWidget* content);
    // Refreshes in the turn after any value the pane shows changes.
    void followState();

    void prepareParakeet();
    void unloadParakeet();
    void saveParakeetSource();
    void chooseParakeetFile();
    void setStatus(std::string message);
    // The warm-up request copied into a download's completion step.
    WarmupRequest warmupRequest() const;

    MurlaAppState& state_;
    LocalModelDownloadManager& localModels_;
    std::shared_ptr<DownloadTaskRegistry> downloadTasks_;
    ModelFileChooser chooseModelFile_;
    WarmupRequest requestWarmup_;
    std::string modelStatusMessage_;
    std::optional<TaskHandle<void>> registryRefresh_;
    std::unique_ptr<CoalescedRefresh> refresh_;

    QComboBox* engine_ = nullptr;
    QLabel* parakeetState_ = nullptr;
    QPushButton* prepare_ = nullptr;
    QPushButton* unload_ = nullptr;
    QLineEdit* parakeetSource_ = nullptr;
    QLineEdit* parakeetSHA256_ = nullptr;
    QPushButton* chooseFile_ = nullptr;
    StatusRow* readiness_ = nullptr;
    QLabel* runtimeMessage_ = nullptr;
    QLabel* diskUsed_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refreshModels_ = nullptr;
    QPushButton* starterPack_ = nullptr;
    QPushButton* updateAll_ = nullptr;
    InstalledModelsSection* installedRewrite_ = nullptr;
    InstalledModelsSection* installedSpeech_ = nullptr;
    AvailableModelsSection* availableRewrite_ = nullptr;
    AvailableModelsSection* availableSpeech_ = nullptr;
    QGroupBox* errorSection_ = nullptr;
    QLabel* errorText_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    // The error last brought into view.
    std::string shownError_;
};

} // namespace murla::ui
