#pragma once

// The tray popover's content: the header with the brand, the processing mode and its picker,
// Settings and Quit; the onboarding banner until onboarding was completed once; the panel of the
// writing-action loop (progress, the review card, applying, the receipt, the error with a way
// back) or, while that loop is idle, the dictation panel (Accessibility callout, recording meter,
// the dictation cards with Copy, Paste, Retry and Dismiss); the undo offer, the status line and
// the warning that a global shortcut could not be registered.
//
// It follows the state object's published properties and re-lays itself out (on the next turn
// of the event loop) whenever one changes; which rows show is decided by PopoverContent. Its only
// own state is whether the onboarding window it opened is still open. Every button calls an
// operation of the state object, of the review, or one handed over by the composition root;
// nothing here calls a port.

#include "app/popover/PopoverContent.hpp"
#include "app/review/RewritePreviewPanelModel.hpp"
#include "base/Published.hpp"
#include "base/async/Task.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace murla {
class GlobalHotkeyManager;
class MurlaAppState;
struct DictationResult;
} // namespace murla

namespace murla::ui {

class AppliedRewriteReceiptView;
class DiffPreviewView;

// What the popover calls outside the state object. Any of them may be left empty; its control
// then does nothing.
struct ContentViewOperations {
    // The shell's quit sequence.
    std::function<void()> quit;
    // Asks for the settings window (the settings presenter's open action).
    std::function<void()> openSettings;
    // Brings the settings window to the front, now and while it is being made.
    std::function<void()> focusAfterSettingsOpens;
    // Ends a review shown in the floating panel before the settings window opens.
    std::function<void()> invalidateRewritePreviewForSettings;
    // Opens onboarding in its own window; `onDismissed` runs once that window is gone.
    std::function<void(std::function<void()> onDismissed)> presentOnboarding;
    // Refreshes the stored cloud session quietly when it is due (choosing Cloud).
    std::function<Task<void>()> refreshStoredCloudSessionIfAvailable;
    // The rewrite review's operations (review card, receipt, Reset, the undo offer's Undo).
    std::shared_ptr<RewritePreviewPanelModel> review;
};

class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 340;

    ContentView(std::shared_ptr<MurlaAppState> state, GlobalHotkeyManager& hotkeys,
                ContentViewOperations operations, QWidget* parent = nullptr);
    ~ContentView() override;

    // The state as the row rules see it, read now.
    PopoverInputs inputs() const;
    // What is shown, as of the last layout.
    const PopoverContent& content() const { return content_; }
    bool isShowingOnboarding() const { return showingOnboarding_; }

    // Settings, then the window that shows this view hidden and the settings window brought
    // forward (the header's Settings and the footer's Shortcuts).
    void openSettings();

    // Lays out for the current state at once instead of on the next turn.
    void refreshNow();

    // The review card while the panel shows one.
    DiffPreviewView* reviewCard() const { return reviewCard_; }

Q_SIGNALS:
    // A recording was stopped (by the hot key, the cap or a button) and its take is on its way.
    void dictationStopped();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    template <class T> void follow(Published<T>& property);
    void scheduleRefresh();
    void refresh();
    void updatePanel(const PopoverContent& previous);
    void updateIdlePanel(const PopoverContent& previous);
    void updateReviewInputs();
    void updateReceiptInputs();
    void chooseMode(ProcessingMode mode);
    void showOnboarding();
    std::optional<DictationResult> dictationResult(const std::string& jobID, bool durable) const;

    QWidget* makeHeader();
    QWidget* makeBanner();
    QWidget* makeDivider(const char* name);
    QWidget* makeUndoRow();
    QWidget* makeFooter();
    QWidget* makeProgressPanel(const QString& text, QLabel** label);
    QWidget* makeErrorPanel();
    QWidget* makeIdlePanel();
    // The review card of a proposed rewrite, and the receipt of an applied one; each forwards its
    // buttons to the review model while it lives.
    QWidget* makeReviewPanel();
    QWidget* makeReceiptPanel();
    QWidget* makePermissionCallout(QWidget* parent);
    QWidget* makeDictationCard(const PopoverDictationCard& card, QWidget* parent);

    std::shared_ptr<MurlaAppState> state_;
    GlobalHotkeyManager& hotkeys_;
    ContentViewOperations operations_;
    std::vector<Subscription> observations_;
    bool refreshScheduled_ = false;
    bool showingOnboarding_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    PopoverContent content_;
    bool laidOut_ = false;

    QLabel* modeLabel_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QWidget* modePicker_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* panelDivider_ = nullptr;
    QVBoxLayout* panelLayout_ = nullptr;
    QWidget* panelRow_ = nullptr;
    QWidget* panelWidget_ = nullptr;
    PopoverPanel shownPanel_ = PopoverPanel::none;
    QLabel* progressLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* errorCallout_ = nullptr;
    DiffPreviewView* reviewCard_ = nullptr;
    AppliedRewriteReceiptView* receiptCard_ = nullptr;
    QWidget* idleCallout_ = nullptr;
    QWidget* recordingBlock_ = nullptr;
    QProgressBar* recordingMeter_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    std::vector<QWidget*> cardWidgets_;
    std::vector<PopoverDictationCard> shownCards_;
    QWidget* undoDivider_ = nullptr;
    QWidget* undoRow_ = nullptr;
    QLabel* undoText_ = nullptr;
    QWidget* statusDivider_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* footerDivider_ = nullptr;
    QWidget* footer_ = nullptr;
};

} // namespace murla::ui
