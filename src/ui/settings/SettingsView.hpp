#pragma once

// The settings window: a sidebar of the four panes beside the selected pane. It keeps only the
// window's passing state (the pane, the diagnostics consent and preview it loaded, the downloads
// it started); every setting is the state object's. One window at a time, made when settings
// open and deleted when closed, so each opening starts fresh.
//
// When it first shows it brings itself to the front, loads the diagnostics consent and preview,
// and starts the account refreshes without waiting for them; when it closes it cancels the model
// downloads its panes started. While a dictation runs the pane is disabled, the sidebar is not.

#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/settings/AdvancedPaneState.hpp"
#include "app/settings/DiagnosticsSettings.hpp"
#include "app/settings/DownloadTaskRegistry.hpp"
#include "app/settings/SettingsPane.hpp"
#include "app/settings/SettingsWindowPresenter.hpp"
#include "base/Published.hpp"
#include "ui/settings/AccountSection.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QSplitter;
class QStackedWidget;

namespace murla {
class GlobalHotkeyManager;
class LocalModelDownloadManager;
class MurlaAppState;
class Updater;
} // namespace murla

namespace murla::ui {

class AdvancedPane;
class GeneralPane;
class LocalModelsPane;
class SaveFileChooser;
class ShortcutsPane;

// What the settings window works with; the composition root fills it once.
struct SettingsEnvironment {
    // These two must outlive every settings window.
    MurlaAppState* appState = nullptr;
    GlobalHotkeyManager* hotkeys = nullptr;
    // The diagnostics store the program writes to; none shows no consent.
    MacDiagnosticStore* diagnosticStore = nullptr;
    std::shared_ptr<SettingsWindowPresenter> presenter;
    // Start the account configuration refresh and the quiet account overview refresh on the
    // main thread; the window neither waits for nor cancels them. Empty: skipped.
    std::function<void()> refreshAuthConfig;
    std::function<void()> refreshAccountOverview;
    // The refusal sound of the shortcut recorder (QApplication::beep when empty).
    std::function<void()> beep;
    // Where exports are saved (the desktop's save dialog when none).
    std::shared_ptr<SaveFileChooser> saveFileChooser;
    // The program's local models and updater; they outlive every settings window. None: the
    // panes leave out what needs them.
    LocalModelDownloadManager* localModels = nullptr;
    Updater* updater = nullptr;
    // The account's export and deletion, once the state object carries them.
    AccountDataActions accountDataActions;
    // The full-size sign-in card of the account section (none while signed out when empty).
    SignInCardFactory makeSignInCard;
};

// The Advanced pane's inputs from the state object's current values.
AdvancedPaneInputs advancedPaneInputs(const MurlaAppState& state);

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 680;

    explicit SettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsPane selectedPane() const { return selectedPane_; }
    void selectPane(SettingsPane pane);
    QWidget* detail() const;
    QListWidget* sidebar() const { return sidebar_; }
    GeneralPane* generalPane() const { return generalPane_; }
    ShortcutsPane* shortcutsPane() const { return shortcutsPane_; }
    LocalModelsPane* localModelsPane() const { return localModelsPane_; }
    AdvancedPane* advancedPane() const { return advancedPane_; }

    const std::optional<MacDiagnosticConsent>& diagnosticConsent() const {
        return diagnostics_->consent();
    }
    const std::optional<MacDiagnosticPreviewSummary>& diagnosticPreview() const {
        return diagnostics_->preview();
    }
    // The downloads the Local Models pane started from this window.
    const std::shared_ptr<DownloadTaskRegistry>& downloadTasks() const { return downloadTasks_; }

    // Captures the activity log into the diagnostics store and reloads the preview; a failure
    // leaves no preview and shows nothing.
    void refreshDiagnosticPreview();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void appear();
    void disappear();
    void updateDetailEnabled();
    // The construction's steps: the diagnostics settings over the activity log, the sidebar's
    // column, each pane (a placeholder where its parts are missing), and the observers of a
    // dictation that disable the panes while it runs.
    void makeDiagnostics();
    QWidget* makeSidebar();
    QWidget* makePane(SettingsPane pane);
    void observeDictation();
    // Shows the pane of a sidebar row and paints the row's symbols; no row selects the pane again.
    void showRow(int row);
    void refreshAdvancedPane();
    QWidget* makeAdvancedPane(QWidget* parent);
    template <class T> void refreshAdvancedOnChange(Published<T>& value);

    SettingsEnvironment environment_;
    SettingsPane selectedPane_ = SettingsPane::general;
    std::unique_ptr<DiagnosticsSettings> diagnostics_;
    std::shared_ptr<DownloadTaskRegistry> downloadTasks_;
    QSplitter* splitter_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    GeneralPane* generalPane_ = nullptr;
    ShortcutsPane* shortcutsPane_ = nullptr;
    LocalModelsPane* localModelsPane_ = nullptr;
    AdvancedPane* advancedPane_ = nullptr;
    bool appeared_ = false;
    bool disappeared_ = false;
    std::vector<Subscription> observers_;
};

// Keeps the one settings window: shows it when it exists, makes it when not, and opens it through
// the presenter (hiding the popover, bringing the window forward).
class SettingsWindowHost {
public:
    explicit SettingsWindowHost(SettingsEnvironment environment);
    ~SettingsWindowHost();

    // The composition root's show-or-create: the window, shown.
    SettingsView* showOrCreate();
    // What the tray's and the popover's "Settings" do.
    void open();
    SettingsView* window() const;

private:
    SettingsEnvironment environment_;
    class Tracker;
    std::unique_ptr<Tracker> window_;
};

} // namespace murla::ui
