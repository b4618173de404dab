/*
 * Builds the fixed-size settings window, a sidebar beside a stack of panes, and controls when it
 * is created, shown and torn down. Sidebar rows and stack pages are added together in enum-table
 * order, so a row, a page index and a pane's numeric value must be the same number. A row change
 * goes through showRow to the stack, while changes of published state go through
 * refreshAdvancedPane, which takes a new snapshot. The first show runs appear; closing or
 * destruction runs disappear, which cancels downloads. SettingsWindowHost keeps at most one window
 * and builds another once the last is gone.
 */
#include "ui/settings/SettingsView.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/FileSystem.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/design/WindowAnnouncement.hpp"
#include "ui/settings/AdvancedPane.hpp"
#include "ui/settings/DiagnosticsSection.hpp"
#include "ui/settings/GeneralPane.hpp"
#include "ui/settings/LocalModelsPane.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsWidgets.hpp"
#include "ui/settings/ShortcutsPane.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace murla::ui {

namespace {

// A pane the window has nothing to fill with (no state object or no local models): its title.
QWidget* placeholderPane(SettingsPane pane, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(qs(rawValue(pane)) + QStringLiteral("Pane"));
    auto* layout = new QVBoxLayout(widget);
    auto* title = new QLabel(qs(settingsPaneTitle(pane)), widget);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch(1);
    return widget;
}

// Writes an exported file off the main thread, private to the user, replacing one of that name.
Task<void> writePrivateFile(Executor& blocking, std::filesystem::path path, Bytes contents,
                            std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        // Capturing by reference works because path and contents are by-value parameters kept in
        // the coroutine frame, and the coroutine stays suspended until the write on the other
        // executor has ended.
        auto write = [&path, &contents] {
            RealFileSystem::shared().writeAtomic(
                path,
                std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
                0600);
        };
        co_await runBlocking(blocking, write);
    } catch (...) {
        error = std::current_exception();
    }
    // Called outside the try block, so an exception thrown by the callback is not mistaken for a
    // failed write. The pointer it receives is null on success.
    if (done) {
        done(error);
    }
}

} // namespace

// Gathers everything the Advanced pane shows in one pass over the state. What does not apply, such
// as a target or legal documents, is left at the struct's default.
AdvancedPaneInputs advancedPaneInputs(const MurlaAppState& state) {
    AdvancedPaneInputs inputs;
    inputs.editorName = state.integrationCompatibilityAppName();
    inputs.appVersion = advanced_pane::shownAppVersion(state.integrationTargetAppVersion.value());
    inputs.surface =
        advanced_pane::surfaceDisplayName(state.integrationTargetSurfaceCategory.value());
    // Every session names its target, "unknown" at the least.
    inputs.editorChecked = !state.integrationTargetBundleIdentifier.value().empty();
    inputs.supportLevel = state.integrationSupportLevel.value();
    inputs.adapterName = state.integrationAdapterDisplayName();
    inputs.captureName = state.integrationCaptureStrategyDisplayName();
    inputs.lastDiagnosticCode = state.integrationLastDiagnosticCode.value();
    inputs.supportStatusMessage = state.integrationSupportStatusMessage();
    inputs.hasProposedText = !state.proposedText.value().empty();
    inputs.clipboardFallbackEnabled = state.clipboardFallbackEnabled.value();
    // Both a previous application and a non-empty id are needed, since the allow lists are keyed
    // by id; otherwise the inputs carry no target.
    if (state.previousApplication() && !state.previousApplication()->applicationId.empty()) {
        const std::string& id = state.previousApplication()->applicationId;
        inputs.target = AdvancedPaneTarget{
            .bundleID = id,
            .clipboardFallbackName = state.currentClipboardFallbackTargetName(),
            .clipboardFallbackAllowed =
                state.clipboardFallbackAllowedBundleIDs.value().contains(id),
            .selectionExportName = state.currentFocusedSelectionExportTargetName(),
            .selectionExportAllowed = state.isCurrentTargetInFocusedSelectionExportAllowList(),
        };
    }
    inputs.selectionExportAllowList =
        advanced_pane::allowListRows(state.focusedSelectionExportAllowedBundleIDs.value(),
                                     state.focusedSelectionExportAllowedAppNames.value());
    // The unavailable flag below is copied separately, so it reaches the pane even when there is
    // no configuration.
    if (const auto& config = state.authConfig.value()) {
        inputs.legalDocuments = config->legalDocuments;
    }
    inputs.legalLinksUnavailable = state.authConfigUnavailable.value();
    // Why the settings could not be opened matters only while the permission is still missing,
    // as beside the General pane's accessibility row.
    if (!state.hasAccessibilityPermission.value()) {
        inputs.accessibilitySettingsMessage = state.accessibilitySettingsMessage.value();
    }
    return inputs;
}

SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("MurlaSettingsWindow"));
    setWindowTitle(QStringLiteral("Murla Settings"));
    // Heard as a window under its title, not as a filler.
    markAnnouncedWindow(*this);
    // Closing the window destroys it, which is what resets the host's QPointer and makes the next
    // opening build a fresh view.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color(MurlaColor::bg));
    palette.setColor(QPalette::Highlight, color(MurlaColor::accent));
    setPalette(palette);
    setAutoFillBackground(true);

    // The registry, the chooser and the diagnostics must exist before the panes are made further
    // down: the models pane receives the registry, and makeAdvancedPane dereferences the other
    // two.
    if (environment_.appState != nullptr) {
        downloadTasks_ = DownloadTaskRegistry::make(environment_.appState->mainThread());
    }
    if (!environment_.saveFileChooser) {
        // This fills the view's own copy of the environment; the host's copy stays as it was.
        environment_.saveFileChooser = std::make_shared<DialogSaveFileChooser>();
    }
    makeDiagnostics();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    // The sidebar comes first because the loop below adds its items to sidebar_.
    QWidget* sidebarColumn = makeSidebar();
    stack_ = new QStackedWidget(splitter_);
    stack_->setObjectName(QStringLiteral("settingsDetail"));
    for (const auto& entry : EnumTable<SettingsPane>::entries) {
        // The selected row is filled with the accent: its symbol turns white there, as its text
        // does (the style would tint the ink symbol towards the accent and lose it), and stays
        // ink on any row that is not drawn selected.
        QIcon icon;
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Selected}) {
            const QColor ink =
                mode == QIcon::Selected ? QColor(Qt::white) : color(MurlaColor::inkSoft);
            // One pixmap for ordinary screens and one for screens with doubled pixel density, so
            // the symbol is not scaled up there.
            for (qreal ratio : {1.0, 2.0}) {
                icon.addPixmap(symbolGlyph(settingsPaneSystemImage(entry.value), ink, 16, ratio),
                               mode);
            }
        }
        // Passing the list as parent appends the item, and addWidget below appends the page, which
        // keeps the row and the page index equal.
        auto* item = new QListWidgetItem(icon, qs(settingsPaneTitle(entry.value)), sidebar_);
        item->setData(Qt::AccessibleTextRole, qs(settingsPaneTitle(entry.value)));
        stack_->addWidget(makePane(entry.value));
    }
    splitter_->addWidget(sidebarColumn);
    splitter_->addWidget(stack_);
    splitter_->setSizes({190, kWidth - 190});
    splitter_->setStretchFactor(1, 1);

    // A pane is always selected: the sidebar follows the pane, never the other way round only.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) { showRow(row); });
    // A click on the list's empty part (or a Ctrl+click on the selected row) clears the
    // selection without changing the current row: the pane shown is selected again.
    connect(sidebar_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (sidebar_->selectedItems().isEmpty()) {
            // The cast works because a pane's value is its row. Selecting the item triggers this
            // handler again, but the selection is no longer empty then, so it stops after one
            // round.
            if (QListWidgetItem* current = sidebar_->item(static_cast<int>(selectedPane_))) {
                current->setSelected(true);
            }
        }
    });
    // Done after connecting, so that the first pane is chosen through showRow like every later
    // one.
    sidebar_->setCurrentRow(0);

    observeDictation();
    // The window can be opened while a dictation is already running, so the first state is read
    // here instead of waiting for a change.
    updateDetailEnabled();
}

void SettingsView::makeDiagnostics() {
    // Static, so a reference to it remains valid after this method returns; it is used only when
    // there is no state object to supply a clock.
    static const SystemClock systemClock;
    const Clock& clock =
        environment_.appState != nullptr ? environment_.appState->clock() : systemClock;
    // The callbacks copy this pointer instead of capturing the view. Without a state object the
    // first gives an empty event list and the second drops the record.
    MurlaAppState* state = environment_.appState;
    diagnostics_ = std::make_unique<DiagnosticsSettings>(
        environment_.diagnosticStore, clock,
        [state] {
            return state != nullptr ? state->telemetryEvents.value()
                                    : std::vector<TelemetryEvent>{};
        },
        [state](const std::string& kind, const std::string& summary) {
            if (state != nullptr) {
                state->recordLocalProcessing(kind, summary);
            }
        });
}

QWidget* SettingsView::makeSidebar() {
    auto* sidebarColumn = new QWidget(splitter_);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    auto* sidebarTitle = new QLabel(QStringLiteral("Murla"), sidebarColumn);
    QFont titleFont = sidebarTitle->font();
    titleFont.setBold(true);
    sidebarTitle->setFont(titleFont);
    sidebarLayout->addWidget(sidebarTitle);
    sidebar_ = new QListWidget(sidebarColumn);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Settings panes"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebarLayout->addWidget(sidebar_);
    // The starting width of 190 set in the constructor lies within these limits of 170 and 220, so
    // the splitter can honour it.
    sidebarColumn->setMinimumWidth(170);
    sidebarColumn->setMaximumWidth(220);
    return sidebarColumn;
}

// Builds the page for one pane from what the environment offers. A pane whose dependency is
// missing still gets a placeholder, because skipping the page would shift all later rows against
// the stack. General needs the state object, Shortcuts the hotkey manager alone, Local Models both
// the state and the download manager.
QWidget* SettingsView::makePane(SettingsPane pane) {
    if (pane == SettingsPane::general && environment_.appState != nullptr) {
        generalPane_ =
            new GeneralPane(*environment_.appState, environment_.localModels, environment_.updater,
                            environment_.saveFileChooser.get(), environment_.accountDataActions,
                            environment_.makeSignInCard, stack_);
        return generalPane_;
    }
    if (pane == SettingsPane::shortcuts && environment_.hotkeys != nullptr) {
        shortcutsPane_ = new ShortcutsPane(*environment_.hotkeys, environment_.beep, stack_);
        return shortcutsPane_;
    }
    if (pane == SettingsPane::localModels && environment_.appState != nullptr &&
        environment_.localModels != nullptr) {
        localModelsPane_ = new LocalModelsPane(*environment_.appState, *environment_.localModels,
                                               downloadTasks_, stack_);
        return localModelsPane_;
    }
    if (pane == SettingsPane::advanced && environment_.appState != nullptr) {
        return makeAdvancedPane(stack_);
    }
    return placeholderPane(pane, stack_);
}

void SettingsView::showRow(int row) {
    // The list reports -1 when it has no current row. Going back to the remembered pane emits the
    // signal again with a valid row, and that nested call does the rest.
    if (row < 0) {
        sidebar_->setCurrentRow(static_cast<int>(selectedPane_));
        return;
    }
    // The row can index the table directly because the sidebar was filled from this same table.
    selectedPane_ = EnumTable<SettingsPane>::entries[static_cast<std::size_t>(row)].value;
    stack_->setCurrentIndex(row);
    // The application last in front can change without a notification, so the pane may be out of
    // date until it is opened.
    if (selectedPane_ == SettingsPane::advanced) {
        refreshAdvancedPane();
    }
}

void SettingsView::observeDictation() {
    if (MurlaAppState* state = environment_.appState) {
        // The dictation state and the recorder are watched separately, and either one makes
        // updateDetailEnabled ask the state object again; the new values themselves are not used.
        observers_.push_back(state->dictationState.observe(
            [this](const DictationLoopState&, const DictationLoopState&) {
                updateDetailEnabled();
            }));
        // The state object may have no recorder, in which case the dictation state alone is
        // followed.
        if (state->audioRecorder()) {
            observers_.push_back(state->audioRecorder()->isRecording.observe(
                [this](const bool&, const bool&) { updateDetailEnabled(); }));
        }
    }
}

SettingsView::~SettingsView() {
    // Covers a window deleted without being closed, as the host's destructor does. After an
    // ordinary close this call returns at once.
    disappear();
}

// Redraws the whole pane when the value changes. The old and new values are ignored because the
// snapshot is read from the state in full. The callback uses the view, so its subscription is kept
// in the view's observers_.
template <class T> void SettingsView::refreshAdvancedOnChange(Published<T>& value) {
    observers_.push_back(value.observe([this](const T&, const T&) { refreshAdvancedPane(); }));
}

QWidget* SettingsView::makeAdvancedPane(QWidget* parent) {
    MurlaAppState* state = environment_.appState;
    // Created before the pane because the pane takes it as a constructor argument. Its save
    // callback holds the state pointer and not the window: the write is a task on the state's
    // executors and can go on after the window closes.
    auto* section = new DiagnosticsSection(
        *diagnostics_, *environment_.saveFileChooser, state->clock(),
        [state](std::filesystem::path path, Bytes contents,
                std::function<void(std::exception_ptr)> done) {
            spawn(state->mainThread(), writePrivateFile(state->blockingExecutor(), std::move(path),
                                                        std::move(contents), std::move(done)));
        });
    AdvancedPaneCallbacks callbacks;
    callbacks.retrySafely = [state] {
        state->showStatus(std::string(advanced_pane::kRetrySafelyStatus));
    };
    callbacks.copyRewrite = [state] { state->copyProposedTextForManualPaste(); };
    callbacks.setClipboardFallbackEnabled = [state](bool on) {
        state->clipboardFallbackEnabled.set(on);
    };
    // The application last in front is read when the toggle moves, not when it was drawn.
    callbacks.setClipboardFallbackForTarget = [state](bool on) {
        // There may be no such application by the time the toggle moves; the change is then
        // ignored. The selection export toggle below follows the same rule.
        if (state->previousApplication() && !state->previousApplication()->applicationId.empty()) {
            state->setClipboardFallbackAllowed(on, state->previousApplication()->applicationId,
                                               state->currentClipboardFallbackTargetName());
        }
    };
    callbacks.setSelectionExportForTarget = [state](bool on) {
        if (state->previousApplication() && !state->previousApplication()->applicationId.empty()) {
            state->setFocusedSelectionExportAllowed(
                on, state->previousApplication()->applicationId,
                state->currentFocusedSelectionExportTargetName());
        }
    };
    callbacks.removeFromSelectionExport = [state](const std::string& bundleID) {
        state->setFocusedSelectionExportAllowed(false, bundleID, std::nullopt);
    };
    callbacks.recheckPermission = [state] { state->refreshAccessibilityPermission(); };
    callbacks.openAccessibilitySettings = [state] { state->openAccessibilitySettings(); };
    advancedPane_ = new AdvancedPane(std::move(callbacks), section, parent);

    // The application last in front is not published: any change of the state redraws the pane.
    refreshAdvancedOnChange(state->integrationSupportLevel);
    refreshAdvancedOnChange(state->integrationAdapterID);
    refreshAdvancedOnChange(state->integrationCaptureStrategy);
    refreshAdvancedOnChange(state->integrationLastDiagnosticCode);
    refreshAdvancedOnChange(state->integrationTargetBundleIdentifier);
    refreshAdvancedOnChange(state->integrationTargetAppVersion);
    refreshAdvancedOnChange(state->integrationTargetSurfaceCategory);
    refreshAdvancedOnChange(state->proposedText);
    refreshAdvancedOnChange(state->clipboardFallbackEnabled);
    refreshAdvancedOnChange(state->clipboardFallbackAllowedBundleIDs);
    refreshAdvancedOnChange(state->focusedSelectionExportAllowedBundleIDs);
    refreshAdvancedOnChange(state->focusedSelectionExportAllowedAppNames);
    refreshAdvancedOnChange(state->previousAppName);
    refreshAdvancedOnChange(state->statusMessage);
    refreshAdvancedOnChange(state->hasAccessibilityPermission);
    refreshAdvancedOnChange(state->accessibilitySettingsMessage);
    refreshAdvancedOnChange(state->telemetryEvents);
    refreshAdvancedOnChange(state->loopState);
    refreshAdvancedOnChange(state->dictationState);
    refreshAdvancedOnChange(state->authConfig);
    refreshAdvancedOnChange(state->authConfigUnavailable);
    // Fills the pane once now, as the observers above are there for later changes.
    refreshAdvancedPane();
    return advancedPane_;
}

void SettingsView::refreshAdvancedPane() {
    // Callers need not check first: without a state object the Advanced page is a placeholder and
    // advancedPane_ stays null, yet showRow and appear still come through here.
    if (advancedPane_ == nullptr || environment_.appState == nullptr) {
        return;
    }
    advancedPane_->setInputs(advancedPaneInputs(*environment_.appState));
    // The diagnostics section is refreshed separately because the inputs carry none of its
    // contents.
    advancedPane_->diagnostics()->refresh();
}

void SettingsView::selectPane(SettingsPane pane) {
    // Goes through the sidebar instead of setting the page, so the highlighted row, selectedPane_
    // and the stack change along one path. Asking for the pane already shown changes nothing.
    sidebar_->setCurrentRow(static_cast<int>(pane));
}

QWidget* SettingsView::detail() const {
    return stack_;
}

void SettingsView::updateDetailEnabled() {
    const bool dictating =
        environment_.appState != nullptr && environment_.appState->hasActiveDictationSession();
    // Disabling the stack disables every control in its pages, while the sidebar stays usable, so
    // panes can still be looked at during a dictation.
    stack_->setEnabled(!dictating);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event again whenever a hidden window is shown, for instance after orderOut.
    // The flag keeps the opening work to once per window.
    if (!appeared_) {
        appeared_ = true;
        appear();
    }
}

void SettingsView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base class decides first; a close that was refused leaves the window open, and its
    // downloads must go on.
    if (event->isAccepted()) {
        disappear();
    }
}

// The opening work of a window. Consent is loaded before the preview is built, and the hooks of
// the environment are optional, so each is tested before it is called. The account overview is
// requested only when a cloud session exists.
void SettingsView::appear() {
    if (environment_.presenter) {
        environment_.presenter->focusAfterSettingsOpens();
    }
    diagnostics_->loadConsent();
    refreshDiagnosticPreview();
    if (environment_.refreshAuthConfig) {
        environment_.refreshAuthConfig();
    }
    if (environment_.appState != nullptr && environment_.appState->cloudAuthSession.value() &&
        environment_.refreshAccountOverview) {
        environment_.refreshAccountOverview();
    }
}

void SettingsView::disappear() {
    // Closing and then destroying the window both lead here; the flag lets the first call alone
    // cancel the downloads.
    if (disappeared_) {
        return;
    }
    disappeared_ = true;
    if (downloadTasks_) {
        downloadTasks_->cancelAll();
    }
}

void SettingsView::refreshDiagnosticPreview() {
    // The preview is rebuilt first, so the pane refresh that follows shows the new one.
    diagnostics_->refreshPreview();
    refreshAdvancedPane();
}

class SettingsWindowHost::Tracker {
public:
    // Does not own the window. The pointer turns null by itself when the closed window is deleted,
    // so a null here means that there is none.
    QPointer<SettingsView> view;
};

SettingsWindowHost::SettingsWindowHost(SettingsEnvironment environment)
    : environment_(std::move(environment)), window_(std::make_unique<Tracker>()) {}

SettingsWindowHost::~SettingsWindowHost() {
    if (window_->view) {
        // The view is created without a parent, so nothing else would delete a window still open
        // when the host goes.
        delete window_->view.data();
    }
}

SettingsView* SettingsWindowHost::showOrCreate() {
    // A window that exists is reused, keeping its selected pane; a new one starts from a copy of
    // the host's environment and is tracked at once.
    if (!window_->view) {
        window_->view = new SettingsView(environment_);
    }
    SettingsView* view = window_->view.data();
    if (view->isMinimized()) {
        view->setWindowState(view->windowState() & ~Qt::WindowMinimized);
    }
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

void SettingsWindowHost::open() {
    if (environment_.presenter) {
        // With a presenter, creating and showing the window is handed over as a callback; without
        // one it happens directly. The callback uses this host, so the host has to exist when it
        // runs.
        environment_.presenter->openSettings([this] { showOrCreate(); });
    } else {
        showOrCreate();
    }
}

SettingsView* SettingsWindowHost::window() const {
    // Null before the first opening and again after the window has been closed and deleted.
    return window_->view.data();
}

} // namespace murla::ui
