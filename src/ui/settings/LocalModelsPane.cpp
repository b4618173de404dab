/*
 * Builds the settings pane for on-device speech and writing models and keeps it in step with the
 * app state and the download manager. The constructor creates the widgets, then followState()
 * subscribes to the observable values and refresh() redraws the pane from them, so handlers change
 * the state or the manager and leave the drawing to refresh(). Long work runs as coroutines,
 * either spawned on the main thread or started under a key in the download registry. These tasks
 * can outlive the pane, so what runs at their end holds weak or guarded pointers instead of a bare
 * pointer to it.
 */
#include "ui/settings/LocalModelsPane.hpp"

#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/settings/LocalModelLists.hpp"
#include "app/settings/LocalModelsPaneState.hpp"
#include "app/state/MurlaAppState.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "ui/design/CoalescedRefresh.hpp"
#include "ui/design/Palette.hpp"
#include "ui/settings/LocalModelSections.hpp"
#include "ui/settings/SettingsWidgets.hpp"
#include "ui/settings/StatusRow.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace murla::ui {

namespace pane = local_models_pane;

namespace {

// A title on the left and its value on the right, as one element to assistive technology.
QLabel* labelledValue(const QString& title, QVBoxLayout* into, QWidget* parent) {
    // Only the value label is returned. The title never changes after this, while refresh() writes
    // the value on each pass.
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(title, parent);
    auto* value = new QLabel(parent);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The description carries the title along with the value, so a screen reader that lands on the
    // value alone can still say what it belongs to.
    value->setAccessibleDescription(title);
    label->setBuddy(value);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(value);
    into->addLayout(row);
    return value;
}

// Prepares the speech model and then posts one status line. It takes a weak pointer by value, so
// that the coroutine keeps its own copy across the wait without holding the app state alive.
Task<void> prepareAndReport(std::weak_ptr<MurlaAppState> weakState) {
    std::shared_ptr<MurlaAppState> state = weakState.lock();
    if (!state) {
        co_return;
    }
    // The task is made while the state is locked but awaited only further down, which lets the
    // strong reference go in between.
    Task<void> prepare = state->ensureParakeetReadyForDictation();
    // Without this reset the coroutine's own strong reference would last for the whole
    // preparation, and the state could not be destroyed before it ended.
    state.reset();
    bool ready = false;
    try {
        co_await std::move(prepare);
        // Reached only when the await returns normally. After an ordinary exception the flag is
        // still false, which selects the failure text below.
        ready = true;
    } catch (const CancellationError&) {
        // A cancelled preparation is passed on and posts no status. This handler has to stand
        // before the general one, which would otherwise swallow a cancellation derived from
        // std::exception and report it as a failure.
        throw;
    } catch (const std::exception&) {
        // The state shows the failure; the line below says what the user can do.
    }
    // The state is locked afresh because it may have gone during the wait; then there is nobody
    // left to tell.
    if (auto reporting = weakState.lock()) {
        reporting->showStatus(
            std::string(ready ? pane::kParakeetReadyStatus : pane::kParakeetFailedStatus));
    }
}

// The manager is held by reference across the await, so it must outlive the task. The same holds
// for the three coroutines that follow.
Task<void> downloadStarterPack(LocalModelDownloadManager& localModels) {
    co_await localModels.downloadStarterPack();
}

// The task itself yields nothing, so the outcome travels through the shared flag that the
// completion handler also holds. It is written only when the await returns; a throw or a
// cancellation leaves the caller's initial false.
Task<void> updateAll(LocalModelDownloadManager& localModels, std::shared_ptr<bool> replaced) {
    *replaced = co_await localModels.updateAllInstalledModels();
}

// `removed` runs once the record is gone; a failed removal keeps it, and the manager's error says
// why.
Task<void> removeOne(LocalModelDownloadManager& localModels, std::string id,
                     std::function<void()> removed) {
    // The outcome is read from the installed records afterwards, not from the call. The id is a
    // by-value parameter because it is needed again after the suspension, when the caller's string
    // may be gone.
    co_await localModels.removeInstalledModel(id);
    if (!localModels.installedRecord(id)) {
        removed();
    }
}

// Uses the same shared flag as updateAll(). The entry is taken by value, so the coroutine owns it
// however long the download lasts.
Task<void> downloadOne(LocalModelDownloadManager& localModels, ModelRegistryEntry entry,
                       std::shared_ptr<bool> installed) {
    *installed = co_await localModels.download(std::move(entry));
}

} // namespace

// The order matters: refresh() dereferences the widgets of every section, so all of them must
// exist before the first refresh, and before followState() can schedule one.
LocalModelsPane::LocalModelsPane(MurlaAppState& state, LocalModelDownloadManager& localModels,
                                 std::shared_ptr<DownloadTaskRegistry> downloadTasks,
                                 QWidget* parent)
    : QWidget(parent), state_(state), localModels_(localModels),
      downloadTasks_(std::move(downloadTasks)) {
    setObjectName(QStringLiteral("localModelsPane"));
    // A caller may pass no registry. The pane then makes its own, since refresh() and the download
    // handlers use the pointer without checking it.
    if (!downloadTasks_) {
        downloadTasks_ = DownloadTaskRegistry::make(state_.mainThread());
    }

    const auto [content, layout] = makeScrollingPane(*this, QStringLiteral("Local Models"));
    // A scroll area puts its content inside a viewport, so the content's parent is the viewport
    // and the parent of that is the scroll area. The cast yields null if makeScrollingPane() ever
    // nests its widgets differently, and refresh() uses scroll_ to reveal errors.
    scroll_ = qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget());

    layout->addWidget(buildEngineSection(content));
    layout->addWidget(buildReadinessSection(content));
    buildModelLists(content, layout);
    layout->addWidget(buildErrorSection(content));
    layout->addStretch(1);

    followState();
    refresh();
}

QGroupBox* LocalModelsPane::buildEngineSection(QWidget* content) {
    // Resident speech recognition.
    auto* engine = new QGroupBox(QStringLiteral("Resident speech recognition"), content);
    engine->setObjectName(QStringLiteral("engineSection"));
    auto* engineLayout = new QVBoxLayout(engine);
    auto* pickerRow = new QHBoxLayout();
    auto* pickerLabel = new QLabel(QStringLiteral("Dictation engine"), engine);
    engine_ = new QComboBox(engine);
    engine_->setObjectName(QStringLiteral("dictationEngine"));
    engine_->setAccessibleName(QStringLiteral("Dictation engine"));
    // Each item carries its engine value as data. The handler below reads it back and refresh()
    // looks the item up by it, so the items can be reordered without touching either.
    engine_->addItem(QStringLiteral("Parakeet TDT 0.6B v3"),
                     static_cast<int>(LocalSpeechRecognitionEngine::parakeet));
    engine_->addItem(QStringLiteral("Selected Whisper model"),
                     static_cast<int>(LocalSpeechRecognitionEngine::whisper));
    pickerLabel->setBuddy(engine_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);
    pickerRow->addWidget(engine_);
    engineLayout->addLayout(pickerRow);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex(), so a
    // refresh cannot write the engine back into the state.
    connect(engine_, &QComboBox::activated, this, [this](int index) {
        state_.localSpeechRecognitionEngine.set(
            static_cast<LocalSpeechRecognitionEngine>(engine_->itemData(index).toInt()));
    });
    parakeetState_ = labelledValue(QStringLiteral("Parakeet TDT 0.6B v3"), engineLayout, engine);
    parakeetState_->setObjectName(QStringLiteral("parakeetState"));
    engineLayout->addWidget(caption(qs(pane::kParakeetCaption), engine));
    auto* parakeetButtons = new QHBoxLayout();
    prepare_ = new QPushButton(QStringLiteral("Prepare Parakeet"), engine);
    prepare_->setObjectName(QStringLiteral("prepareParakeet"));
    unload_ = new QPushButton(QStringLiteral("Unload"), engine);
    unload_->setObjectName(QStringLiteral("unloadParakeet"));
    unload_->setAccessibleName(QStringLiteral("Unload Parakeet"));
    parakeetButtons->addWidget(prepare_);
    parakeetButtons->addWidget(unload_);
    parakeetButtons->addStretch(1);
    engineLayout->addLayout(parakeetButtons);
    connect(prepare_, &QPushButton::clicked, this, [this] { prepareParakeet(); });
    connect(unload_, &QPushButton::clicked, this, [this] { unloadParakeet(); });

    addParakeetSourceRows(engine, engineLayout);
    return engine;
}

void LocalModelsPane::addParakeetSourceRows(QGroupBox* engine, QVBoxLayout* engineLayout) {
    // Where the Parakeet model comes from: no model list offers one here.
    auto* sourceGrid = new QGridLayout();
    auto* sourceLabel = new QLabel(QStringLiteral("Parakeet model"), engine);
    // Both source fields are filled from the state once, here. refresh() leaves them alone, so a
    // progress tick cannot overwrite what the user is typing.
    parakeetSource_ = new QLineEdit(qs(state_.parakeetModelSourceText()), engine);
    parakeetSource_->setObjectName(QStringLiteral("parakeetModelSource"));
    parakeetSource_->setAccessibleName(QStringLiteral("Parakeet model"));
    parakeetSource_->setPlaceholderText(QStringLiteral("/path/to/model.bin or https://…"));
    sourceLabel->setBuddy(parakeetSource_);
    chooseFile_ = new QPushButton(QStringLiteral("Choose File…"), engine);
    chooseFile_->setObjectName(QStringLiteral("chooseParakeetModel"));
    chooseFile_->setAccessibleName(QStringLiteral("Choose Parakeet model file"));
    auto* digestLabel = new QLabel(QStringLiteral("SHA-256"), engine);
    parakeetSHA256_ = new QLineEdit(qs(state_.parakeetModelSHA256Text()), engine);
    parakeetSHA256_->setObjectName(QStringLiteral("parakeetModelSHA256"));
    parakeetSHA256_->setAccessibleName(QStringLiteral("Parakeet model SHA-256"));
    digestLabel->setBuddy(parakeetSHA256_);
    sourceGrid->addWidget(sourceLabel, 0, 0);
    sourceGrid->addWidget(parakeetSource_, 0, 1);
    sourceGrid->addWidget(chooseFile_, 0, 2);
    sourceGrid->addWidget(digestLabel, 1, 0);
    // Spans one row and two columns, so the digest field reaches under the Choose File button as
    // well.
    sourceGrid->addWidget(parakeetSHA256_, 1, 1, 1, 2);
    engineLayout->addLayout(sourceGrid);
    engineLayout->addWidget(caption(
        QStringLiteral("A Parakeet model file on this computer, or an https address to download it "
                       "from once. An address needs the model's SHA-256; a file is checked "
                       "against it when one is given."),
        engine));
    // This signal comes on Return or when the field loses focus, not on each keystroke, so
    // half-typed text is not saved while the user is still in the field. Either field saves both.
    connect(parakeetSource_, &QLineEdit::editingFinished, this, [this] { saveParakeetSource(); });
    connect(parakeetSHA256_, &QLineEdit::editingFinished, this, [this] { saveParakeetSource(); });
    connect(chooseFile_, &QPushButton::clicked, this, [this] { chooseParakeetFile(); });
}

QGroupBox* LocalModelsPane::buildReadinessSection(QWidget* content) {
    // Readiness.
    auto* readiness = new QGroupBox(QStringLiteral("Readiness"), content);
    readiness->setObjectName(QStringLiteral("readinessSection"));
    auto* readinessLayout = new QVBoxLayout(readiness);
    readiness_ = new StatusRow(readiness);
    readiness_->setObjectName(QStringLiteral("offlineProcessing"));
    readinessLayout->addWidget(readiness_);
    runtimeMessage_ = caption(QString(), readiness);
    runtimeMessage_->setObjectName(QStringLiteral("localRuntimeMessage"));
    // The palette is copied, changed in one role and set back, which keeps the caption's other
    // colours.
    QPalette orange = runtimeMessage_->palette();
    orange.setColor(QPalette::WindowText, systemOrange());
    runtimeMessage_->setPalette(orange);
    readinessLayout->addWidget(runtimeMessage_);
    diskUsed_ = labelledValue(QStringLiteral("Disk used"), readinessLayout, readiness);
    diskUsed_->setObjectName(QStringLiteral("diskUsed"));
    // Shows the pane's own message from setStatus(), such as a removal or a cancellation. Failures
    // of the manager go to the error section instead.
    status_ = caption(QString(), readiness);
    status_->setObjectName(QStringLiteral("modelStatusMessage"));
    readinessLayout->addWidget(status_);
    auto* readinessButtons = new QHBoxLayout();
    refreshModels_ = new QPushButton(QStringLiteral("Refresh Models"), readiness);
    refreshModels_->setObjectName(QStringLiteral("refreshModels"));
    starterPack_ = new QPushButton(QStringLiteral("Download Starter Pack"), readiness);
    starterPack_->setObjectName(QStringLiteral("downloadStarterPack"));
    updateAll_ = new QPushButton(QStringLiteral("Update All"), readiness);
    updateAll_->setObjectName(QStringLiteral("updateAll"));
    readinessButtons->addWidget(refreshModels_);
    readinessButtons->addWidget(starterPack_);
    readinessButtons->addWidget(updateAll_);
    readinessButtons->addStretch(1);
    readinessLayout->addLayout(readinessButtons);
    // This refresh is not stored in registryRefresh_, so hiding the pane does not cancel it,
    // unlike the one showEvent() starts.
    connect(refreshModels_, &QPushButton::clicked, this, [this] {
        spawn(state_.mainThread(), localModels_.refreshRegistry(state_.apiBaseURLString.value()));
    });
    connect(starterPack_, &QPushButton::clicked, this, [this] { startStarterDownload(); });
    connect(updateAll_, &QPushButton::clicked, this, [this] { startUpdateAll(); });
    return readiness;
}

// Creates one installed and one available list per role and connects their callbacks. The lists
// only report presses; every change goes through the pane's handlers, and the lists get their new
// rows from refresh().
void LocalModelsPane::buildModelLists(QWidget* content, QVBoxLayout* layout) {
    // The model lists.
    installedRewrite_ = new InstalledModelsSection(std::string(LocalModelRole::rewrite),
                                                   QStringLiteral("Writing Model"), content);
    installedSpeech_ = new InstalledModelsSection(std::string(LocalModelRole::transcribe),
                                                  QStringLiteral("Speech Model"), content);
    availableRewrite_ = new AvailableModelsSection(
        std::string(LocalModelRole::rewrite), QStringLiteral("Available Writing Models"), content);
    availableSpeech_ =
        new AvailableModelsSection(std::string(LocalModelRole::transcribe),
                                   QStringLiteral("Available Speech Models"), content);
    for (InstalledModelsSection* section : {installedRewrite_, installedSpeech_}) {
        // The role is copied into the callback, so that one handler can serve both lists and still
        // tell chooseActiveModel() which selection to change.
        section->onChooseActive = [this, role = section->role()](const std::string& id) {
            chooseActiveModel(role, id);
        };
        // An update takes the same path as a first download. If the newer entry has vanished since
        // the row was drawn, the optional is empty and startDownload() does nothing.
        section->onUpdate = [this](const LocalModelRecord& record) {
            // The newer entry as it is now, not as it was when the row was drawn.
            startDownload(localModels_.lifecycleItem(record).updateEntry);
        };
        section->onRemove = [this](const LocalModelRecord& record) { removeModel(record); };
        layout->addWidget(section);
    }
    for (AvailableModelsSection* section : {availableRewrite_, availableSpeech_}) {
        section->onDownload = [this](const ModelRegistryEntry& entry) { startDownload(entry); };
        section->onCancel = [this](const std::string& id) { cancelDownload(id); };
        layout->addWidget(section);
    }
}

QGroupBox* LocalModelsPane::buildErrorSection(QWidget* content) {
    // Model Error.
    errorSection_ = new QGroupBox(QStringLiteral("Model Error"), content);
    errorSection_->setObjectName(QStringLiteral("modelError"));
    auto* errorLayout = new QVBoxLayout(errorSection_);
    errorText_ = new QLabel(errorSection_);
    errorText_->setObjectName(QStringLiteral("modelErrorText"));
    errorText_->setWordWrap(true);
    // Error text is shown literally. With the label's default format, text that looks like markup
    // would be rendered as rich text.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, systemRed());
    errorText_->setPalette(red);
    errorLayout->addWidget(errorText_);
    return errorSection_;
}

// Every observable value that refresh() reads directly is followed here; a new one must be added
// too, or its changes would not redraw the pane. The download registry is not among them, which is
// why the completion handlers schedule a refresh themselves.
void LocalModelsPane::followState() {
    refresh_ = std::make_unique<CoalescedRefresh>(this, [this] { refresh(); });
    refresh_->follow(state_.localSpeechRecognitionEngine);
    refresh_->follow(state_.parakeetRuntimeState);
    refresh_->follow(state_.hasWhisperRuntime);
    refresh_->follow(localModels_.registryEntries);
    refresh_->follow(localModels_.installedRecords);
    refresh_->follow(localModels_.downloadInProgressIDs);
    refresh_->follow(localModels_.transferProgressByID);
    refresh_->follow(localModels_.errorMessage);
    refresh_->follow(localModels_.selectedRewriteModelID);
    refresh_->follow(localModels_.selectedTranscriptionModelID);
}

// Only the registry refresh that the pane started for itself is cancelled. Downloads go on without
// the pane, and their completion handlers check whether it still exists.
LocalModelsPane::~LocalModelsPane() {
    if (registryRefresh_) {
        registryRefresh_->cancel();
    }
}

// Any role other than the writing one maps to the speech list, here and in availableSection().
InstalledModelsSection* LocalModelsPane::installedSection(const std::string& role) const {
    return role == LocalModelRole::rewrite ? installedRewrite_ : installedSpeech_;
}

AvailableModelsSection* LocalModelsPane::availableSection(const std::string& role) const {
    return role == LocalModelRole::rewrite ? availableRewrite_ : availableSpeech_;
}

// Redraws the whole pane from the current values and keeps no partial state apart from the last
// error shown. It can therefore run at any time after construction, and as often as needed.
void LocalModelsPane::refresh() {
    const bool supportsLocal =
        state_.localModelResourcePreflight().hardware.supportsLocalTextModels;
    const ParakeetRuntimeState parakeet = state_.parakeetRuntimeState.value();
    {
        // Keeps the picker silent while the state is copied into it; the braces end the block
        // right after. An engine without an item gives index -1, which clears the selection.
        const QSignalBlocker block(engine_);
        engine_->setCurrentIndex(
            engine_->findData(static_cast<int>(state_.localSpeechRecognitionEngine.value())));
    }
    parakeetState_->setText(qs(pane::parakeetStateText(parakeet)));
    prepare_->setEnabled(pane::canPrepareParakeet(parakeet));
    unload_->setEnabled(pane::canUnloadParakeet(parakeet));

    const std::vector<LocalModelRecord>& records = localModels_.installedRecords.value();
    const LocalOfflineReadiness readiness(
        supportsLocal,
        localModels_.rewriteSelectionDecision(localModels_.selectedRewriteModelID.value()),
        localModels_.transcriptionSelectionDecision(
            localModels_.selectedTranscriptionModelID.value()),
        state_.hasWhisperRuntime.value());
    readiness_->setContent(
        pane::readinessStatus(readiness, state_.hasPreparedParakeetRecognition()));
    const std::optional<std::string> runtimeMessage = localModels_.localRuntimeStatusMessage();
    // An absent message both hides the label and empties it, so no old text stays behind.
    runtimeMessage_->setVisible(runtimeMessage.has_value());
    runtimeMessage_->setText(qs(runtimeMessage.value_or("")));
    diskUsed_->setText(qs(pane::diskUsed(records)));
    status_->setVisible(!modelStatusMessage_.empty());
    status_->setText(qs(modelStatusMessage_));

    const std::set<std::string>& downloading = localModels_.downloadInProgressIDs.value();
    // One snapshot of the facts decides all download buttons of this pass, so they cannot disagree
    // with each other. The running downloads are those the manager knows of, while the task keys
    // cover only what was started through this registry.
    const pane::DownloadButtons buttons{
        .supportsLocalModels = supportsLocal,
        .missingStarterModels = !localModels_.missingStarterEntries().empty(),
        .starterDownloadRunning = localModels_.hasStarterDownloadInProgress(),
        .anyDownloadRunning = !downloading.empty(),
        .windowTaskKeys = downloadTasks_->keys(),
    };
    starterPack_->setEnabled(buttons.canDownloadStarterPack());
    updateAll_->setEnabled(buttons.canUpdateAll());

    for (InstalledModelsSection* section : {installedRewrite_, installedSpeech_}) {
        std::vector<InstalledModelRow> rows;
        for (const LocalModelRecord& record :
             local_model_lists::installedRecords(records, section->role())) {
            // The download check uses the id of the newer entry, not that of the installed record,
            // because the update is downloaded under its own id. Without an update the && stops
            // early, so the empty optional is not dereferenced and canUpdate() receives false.
            const std::optional<ModelRegistryEntry> update =
                localModels_.lifecycleItem(record).updateEntry;
            rows.push_back(InstalledModelRow{
                .record = record,
                .hasUpdate = update.has_value(),
                .updateEnabled =
                    buttons.canUpdate(update && downloading.contains(update->id.str())),
            });
        }
        section->setRows(rows, section->role() == LocalModelRole::rewrite
                                   ? localModels_.selectedRewriteModelID.value()
                                   : localModels_.selectedTranscriptionModelID.value());
    }
    const auto& progress = localModels_.transferProgressByID.value();
    for (AvailableModelsSection* section : {availableRewrite_, availableSpeech_}) {
        std::vector<AvailableModelRow> rows;
        for (const ModelRegistryEntry& entry : local_model_lists::availableEntries(
                 localModels_.registryEntries.value(), records, section->role())) {
            const std::string id = entry.id.str();
            // A model without transfer figures gets no progress value, which the row can tell
            // apart from a progress of zero.
            const auto found = progress.find(id);
            rows.push_back(AvailableModelRow{
                .entry = entry,
                .downloading = downloading.contains(id),
                .downloadEnabled = buttons.canDownload(),
                .cancelEnabled = buttons.canCancel(id),
                .progress = found != progress.end()
                                ? std::optional<LocalModelTransferProgress>(found->second)
                                : std::nullopt,
            });
        }
        section->setRows(rows);
    }

    // The text is compared with the one shown last, so repeated refreshes do not keep pulling the
    // user back down. For the sequence "A", "A", empty, "A" the pane scrolls at the first and the
    // last: the empty pass resets shownError_, so the same error counts as new again.
    const std::string& error = localModels_.errorMessage.value();
    errorSection_->setVisible(!error.empty());
    errorText_->setText(qs(error));
    // The error section is the pane's last: a new error is scrolled into view, or a failed
    // download started near the top would seem to do nothing.
    if (!error.empty() && error != shownError_) {
        // The section may have become visible only a moment ago and has no final position yet, so
        // scrolling waits for the event loop. With the pane as context, the call is dropped if the
        // pane is destroyed first.
        QTimer::singleShot(0, this, [this] { scroll_->ensureWidgetVisible(errorSection_); });
    }
    shownError_ = error;
}

void LocalModelsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Un-minimizing the window is no new appearance of the pane.
    if (event->spontaneous()) {
        return;
    }
    // Fetches the registry only when there is nothing to list and no refresh is running, so
    // reopening a filled pane starts no new request.
    if (localModels_.registryEntries.value().empty() && !isRefreshingRegistry()) {
        registryRefresh_ = spawn(state_.mainThread(),
                                 localModels_.refreshRegistry(state_.apiBaseURLString.value()));
    }
}

// Leaving the pane stops the refresh that showEvent() started; minimizing the window lets it run
// on. Dropping the handle keeps the destructor from cancelling the same task again.
void LocalModelsPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (registryRefresh_) {
        registryRefresh_->cancel();
        registryRefresh_.reset();
    }
}

// The task receives the state and not the pane, so preparation and its status line do not depend
// on the pane staying open.
void LocalModelsPane::prepareParakeet() {
    spawn(state_.mainThread(), prepareAndReport(state_.weak_from_this()));
}

void LocalModelsPane::unloadParakeet() {
    spawn(state_.mainThread(), state_.unloadParakeet());
}

// Source and digest are always handed over together, since the digest belongs to that particular
// source.
void LocalModelsPane::saveParakeetSource() {
    state_.setParakeetModelSource(parakeetSource_->text().toStdString(),
                                  parakeetSHA256_->text().toStdString());
}

// A chooser set in chooseModelFile_ takes the place of the system dialog. Either way, backing out
// gives no path, and both the field and the saved source stay as they were.
void LocalModelsPane::chooseParakeetFile() {
    std::optional<std::filesystem::path> chosen;
    if (chooseModelFile_) {
        chosen = chooseModelFile_(this);
    } else {
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Choose a Parakeet Model"), QDir::homePath());
        if (!file.isEmpty()) {
            chosen = std::filesystem::path(file.toStdString());
        }
    }
    if (!chosen) {
        return;
    }
    // Setting the text from code does not emit editingFinished, so the new path has to be saved
    // explicitly.
    parakeetSource_->setText(QString::fromStdString(chosen->string()));
    saveParakeetSource();
}

// Returns a callable that does not refer to the pane, so a download that ends after the pane is
// gone can still ask for the warm-up. A function set in requestWarmup_ replaces the default; the
// default does nothing once the state is gone.
LocalModelsPane::WarmupRequest LocalModelsPane::warmupRequest() const {
    if (requestWarmup_) {
        return requestWarmup_;
    }
    return [weakState = state_.weak_from_this()] {
        if (auto state = weakState.lock()) {
            spawn(state->mainThread(),
                  state->requestLocalModelWarmup(LocalModelWarmupTrigger::download));
        }
    };
}

void LocalModelsPane::startStarterDownload() {
    // Each run asks for one warm-up when the manager returns, whatever became of it.
    downloadTasks_->start(
        std::string(pane::kStarterPackKey), downloadStarterPack(localModels_),
        [warm = warmupRequest(), pane = QPointer<LocalModelsPane>(this)](std::exception_ptr) {
            // Runs on failure and cancellation too, as the exception is ignored. Inside the
            // handler, "pane" is the guarded pointer and not the namespace alias of the same name.
            warm();
            if (pane) {
                pane->refresh_->schedule();
            }
        });
    // Redraws at once, so the buttons reflect the started task without waiting for one of the
    // followed values to change.
    refresh();
}

// Asks for a warm-up only if the manager reported that it replaced something. The flag is shared
// between the task and the handler, and still reads false if the task threw.
void LocalModelsPane::startUpdateAll() {
    auto replaced = std::make_shared<bool>(false);
    downloadTasks_->start(std::string(pane::kUpdateAllKey), updateAll(localModels_, replaced),
                          [replaced, warm = warmupRequest(),
                           pane = QPointer<LocalModelsPane>(this)](std::exception_ptr) {
                              if (*replaced) {
                                  warm();
                              }
                              if (pane) {
                                  pane->refresh_->schedule();
                              }
                          });
    refresh();
}

// Serves both the Download and the Update buttons, and an empty entry is ignored.
void LocalModelsPane::startDownload(const std::optional<ModelRegistryEntry>& entry) {
    if (!entry) {
        return;
    }
    auto installed = std::make_shared<bool>(false);
    // Worked out now because the entry is a reference that may be gone when the handler runs. Only
    // a writing model leads to a warm-up: a speech model that installs well sets the installed
    // flag but has false here, so it only refreshes the pane.
    const bool writingModel = entry->role == LocalModelRole::rewrite;
    // The model's id is the task key, so the registry's keys tell refresh() which rows this window
    // is downloading.
    downloadTasks_->start(entry->id.str(), downloadOne(localModels_, *entry, installed),
                          [installed, writingModel, warm = warmupRequest(),
                           pane = QPointer<LocalModelsPane>(this)](std::exception_ptr) {
                              if (*installed && writingModel) {
                                  warm();
                              }
                              if (pane) {
                                  pane->refresh_->schedule();
                              }
                          });
    refresh();
}

void LocalModelsPane::cancelDownload(const std::string& id) {
    // One id can map to several keys, and the registry is asked to cancel all of them in one call.
    const auto keys = pane::cancelKeys(id);
    // Said only when something of this window was stopped; downloads started elsewhere go on.
    if (downloadTasks_->cancel(std::vector<std::string>(keys.begin(), keys.end()))) {
        setStatus(std::string(pane::kCancellingStatus));
    }
}

void LocalModelsPane::removeModel(const LocalModelRecord& record) {
    // The id and the message are made before the removal starts, because the record passed in may
    // not outlive it. The message needs the record's size, which cannot be looked up once the
    // record is gone.
    const std::string id = record.id.str();
    auto removed = [pane = QPointer<LocalModelsPane>(this),
                    message = pane::removalMessage(id, record.sizeBytes)] {
        if (pane) {
            pane->setStatus(message);
        }
    };
    (void)spawn(state_.mainThread(), removeOne(localModels_, id, std::move(removed)));
}

void LocalModelsPane::chooseActiveModel(const std::string& role, const std::string& id) {
    if (role == LocalModelRole::rewrite) {
        localModels_.selectRewriteModel(id);
        return;
    }
    // The manager may turn the choice down, so the selection is read back before the engine
    // changes. When it was accepted, dictation also switches to Whisper; otherwise the chosen
    // speech model would sit unused while Parakeet was the engine.
    localModels_.selectTranscriptionModel(id);
    // A refused speech model leaves the engine as it was.
    if (localModels_.selectedTranscriptionModelID.value() == id) {
        state_.localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::whisper);
    }
}

// The message stays through later refreshes until another call replaces it. An empty one hides the
// line.
void LocalModelsPane::setStatus(std::string message) {
    modelStatusMessage_ = std::move(message);
    refresh();
}

} // namespace murla::ui
