#pragma once

// Owns the floating review panel: shows it next to the selection while the target application is
// in front, keeps its size to its content, routes the panel's keys through the review keyboard
// router, and ends or keeps the review (copy only) when its context changes: another application
// comes forward, the target quits, the desktop switches, the screens or the system sleep, or the
// session locks. Escape dismisses from the panel and, while it shows, from any application.

#include "app/review/RewritePreviewPanelModel.hpp"
#include "platform/GlobalKeyMonitor.hpp"
#include "platform/Workspace.hpp"
#include "ui/review/FloatingPreviewView.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

namespace murla::ui {

class RewritePreviewPanel;

class RewritePreviewPanelPresenter : public QObject {
    Q_OBJECT

public:
    using ScreensProvider = std::function<std::vector<PanelScreen>()>;
    // Asks which application is in front and hands the answer to `answer` on the main thread.
    // The desktop may take a while to say: the real query runs off the main thread.
    using FrontmostQuery = std::function<void(
        std::function<void(std::optional<RunningApplication> frontmost)> answer)>;

    // `screens` defaults to Qt's screens in window coordinates; `frontmost` to asking the
    // workspace in place (for workspaces that answer at once).
    RewritePreviewPanelPresenter(Workspace& workspace, GlobalKeyMonitor& keyMonitor,
                                 ScreensProvider screens = {}, FrontmostQuery frontmost = {});
    ~RewritePreviewPanelPresenter() override;

    // Shows the panel for the model's review while its application is frontmost; hides it
    // otherwise (a copy-only result never shows). At once when the desktop's last report names
    // the application in front; otherwise once the desktop has answered, and a hide or another
    // show meanwhile wins.
    void show(const std::shared_ptr<RewritePreviewPanelModel>& model);
    // Re-fits a visible panel to its content, keeping its top edge.
    void refresh();
    void hide();
    // Ends the review before the settings window opens, when the panel shows (or a receipt waits).
    void invalidateForSettings();

    RewritePreviewPanel* panel() const { return panel_.get(); }
    bool isPanelVisible() const;
    // Whether the panel holds the keyboard: it is active, or it was just shown and asked for the
    // keyboard and no other window of ours has taken it since (the desktop may report our
    // activation before the panel hears of it).
    bool isPanelKey() const;

    // What Escape does (from the panel or any application).
    void handleEscapeKey();
    // A key pressed in the panel: true when routed (the event is then consumed). `textSelected`
    // says the focused control is a text view with text selected (its own Copy then wins).
    bool handlePanelKey(const RewritePreviewKeyboardEvent& event, bool textSelected);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFor(const std::shared_ptr<RewritePreviewPanelModel>& model,
                 const std::optional<RunningApplication>& frontmost);
    void startObservingContextChanges();
    void startKeyMonitoring();
    void stopKeyMonitoring();
    void hideIfTargetContextChanged(const RunningApplication& activated);
    void hideForPrivacyBoundary();
    void hideIfTargetTerminated(const RunningApplication& terminated);
    // Runs after the notification's delivery has returned, as a fresh main-thread turn.
    void later(std::function<void()> work);
    void configureContentIfNeeded(const std::shared_ptr<RewritePreviewPanelModel>& model);
    void updateContent();
    FloatingPreviewCallbacks callbacksFor(const std::weak_ptr<RewritePreviewPanelModel>& model);
    PanelSize sizeFor(RewritePreviewPanelModel& model, double availableHeight,
                      const RewritePreviewTextHeightMeasurer& measure) const;
    void setFrame(const PanelRect& frame);
    PanelRect currentFrame() const;

    Workspace& workspace_;
    GlobalKeyMonitor& keyMonitor_;
    ScreensProvider screens_;
    FrontmostQuery frontmost_;
    // Counts shows and hides: the answer of an older show's frontmost query is dropped.
    std::uint64_t showGeneration_ = 0;
    bool keyboardRequested_ = false;
    std::unique_ptr<RewritePreviewPanel> panel_;
    std::weak_ptr<RewritePreviewPanelModel> model_;
    std::weak_ptr<RewritePreviewPanelModel> hostedModel_;
    std::optional<pid_t> targetProcessID_;
    std::vector<Subscription> observers_;
    Subscription modelChanged_;
    std::unique_ptr<GlobalKeyMonitor::Watch> escapeWatch_;
    bool filtering_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murla::ui
