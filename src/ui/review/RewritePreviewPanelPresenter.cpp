/*
 * Drives one reusable review panel for a weakly held model: decides whether it may appear, sizes
 * and places it, routes keys into it and takes it away once its context is gone. A request first
 * establishes which application is in front, and the panel appears only if that is the model's
 * target. Hiding bumps a generation number that voids answers still on their way and gives up the
 * keys, but keeps the panel and its content for reuse. Workspace signals, Escape and the notice of
 * empty content are queued, so they are acted on after the call that reported them has returned.
 */
#include "ui/review/RewritePreviewPanelPresenter.hpp"

#include "ui/review/PanelScreens.hpp"
#include "ui/review/RewritePreviewKeyEvent.hpp"
#include "ui/review/RewritePreviewPanel.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTextEdit>

#include <limits>
#include <map>
#include <utility>

namespace murla::ui {

namespace {

const std::string kKeptForCopy =
    "Selection context changed. Your result remains available to copy.";
const std::string kContextChanged =
    "Selection context changed. Run Murla again to rewrite this text.";
const std::string kTargetClosed = "Target app closed. Run Murla again after selecting text.";

// The focused control is a text view with part of its text selected: its own Copy wins.
bool focusedTextIsSelected() {
    QWidget* focused = QApplication::focusWidget();
    // The diff text is a QTextBrowser and so lands in this branch. Without a focused widget both
    // casts give null and the answer is false.
    if (const auto* text = qobject_cast<QTextEdit*>(focused)) {
        return text->textCursor().hasSelection();
    }
    if (const auto* label = qobject_cast<QLabel*>(focused)) {
        return label->hasSelectedText();
    }
    return false;
}

} // namespace

RewritePreviewPanelPresenter::RewritePreviewPanelPresenter(Workspace& workspace,
                                                           GlobalKeyMonitor& keyMonitor,
                                                           ScreensProvider screens,
                                                           FrontmostQuery frontmost)
    : workspace_(workspace), keyMonitor_(keyMonitor), screens_(std::move(screens)),
      frontmost_(std::move(frontmost)) {
    if (!screens_) {
        screens_ = [] { return panelScreens(); };
    }
    // The default answers inside the call, so showFor has run before show() returns. A supplied
    // query may answer later, which is what the generation and alive checks in show() are for.
    if (!frontmost_) {
        frontmost_ = [&workspace](std::function<void(std::optional<RunningApplication>)> answer) {
            answer(workspace.frontmostApplication());
        };
    }
}

RewritePreviewPanelPresenter::~RewritePreviewPanelPresenter() {
    *alive_ = false;
    // Takes down the application-wide event filter and the Escape watch while the panel and the
    // other members still exist.
    stopKeyMonitoring();
}

bool RewritePreviewPanelPresenter::isPanelVisible() const {
    return panel_ && panel_->isVisible();
}

// Activation is requested in showFor and confirmed later by a WindowActivate event;
// keyboardRequested_ makes the panel count as key in between.
bool RewritePreviewPanelPresenter::isPanelKey() const {
    return isPanelVisible() && (panel_->isActiveWindow() || keyboardRequested_);
}

void RewritePreviewPanelPresenter::show(const std::shared_ptr<RewritePreviewPanelModel>& model) {
    const auto target = model ? model->panelTargetApp() : std::nullopt;
    // No model, no target and a target that has ended all lead to hiding, which also voids any
    // earlier query.
    if (!target || workspace_.isTerminated(target->pid)) {
        hide();
        return;
    }
    // Numbers this request. If request 4 is still waiting when request 5 starts, the answer to 4
    // finds 5 in showGeneration_ and is dropped; a hide in between has the same effect.
    const std::uint64_t generation = ++showGeneration_;
    // The desktop's last report of the window in front answers when it names the target: a
    // change it has not reported yet arrives as an activation, which the shown panel follows.
    // Otherwise the desktop is asked.
    if (const auto reported = workspace_.lastReportedFrontmost();
        reported && reported->pid == target->pid) {
        showFor(model, reported);
        return;
    }
    frontmost_([this, alive = std::weak_ptr<bool>(alive_), generation,
                weakModel = std::weak_ptr<RewritePreviewPanelModel>(model)](
                   std::optional<RunningApplication> frontmost) {
        // The alive test comes first because reading showGeneration_ already needs the presenter.
        // An expired model is not filtered here: it locks to null, and showFor then hides.
        if (!alive.lock() || generation != showGeneration_) {
            return;
        }
        showFor(weakModel.lock(), frontmost);
    });
}

void RewritePreviewPanelPresenter::showFor(const std::shared_ptr<RewritePreviewPanelModel>& model,
                                           const std::optional<RunningApplication>& frontmost) {
    // Read again: the review may have moved on while the desktop answered.
    const auto target = model ? model->panelTargetApp() : std::nullopt;
    // An unknown frontmost application counts as a mismatch, so the panel appears only over a
    // confirmed target.
    if (!target || workspace_.isTerminated(target->pid) || !frontmost ||
        frontmost->pid != target->pid) {
        hide();
        return;
    }
    model_ = model;
    targetProcessID_ = target->pid;
    startObservingContextChanges();
    configureContentIfNeeded(model);
    // A panel that already hosts this model gets nothing from the call above, so its current
    // inputs are pushed here.
    updateContent();

    const auto screens = screens_();
    const PanelPoint fallback = RewritePreviewPanelPlacement::deterministicFallbackPoint(screens);
    const auto anchor = model->selectionAnchor();
    // Both passes lay out the same diff at the same widths: each text is measured once.
    std::map<std::pair<InlineRewriteDiffRepresentation, double>, double> measured;
    const RewritePreviewTextHeightMeasurer measure =
        [&](InlineRewriteDiffRepresentation representation, double width) {
            const auto key = std::make_pair(representation, width);
            if (const auto found = measured.find(key); found != measured.end()) {
                return found->second;
            }
            return measured[key] = model->diffTextHeight(representation, width);
        };
    // Sizing needs the height of the screen, and the screen follows from the placed frame. The
    // first pass therefore sizes without a limit to find where the panel lands, and the second
    // sizes and places it again within that screen. If 900 is visible there, the second sizeFor
    // gets 900 as its available height.
    PanelSize size = sizeFor(*model, std::numeric_limits<double>::max(), measure);
    PanelRect frame = RewritePreviewPanelPlacement::frame(anchor, size, fallback, screens);
    const PanelRect visible = RewritePreviewPanelPlacement::visibleFrame(frame, screens);
    size = sizeFor(*model, visible.height, measure);
    frame = RewritePreviewPanelPlacement::frame(anchor, size, fallback, screens);

    // The geometry is set before the window is shown, so it does not first appear at an old place
    // or size.
    setFrame(frame);
    model->prepareKeyboardFocus();
    // Set before the show: our own activation may be reported before the window's WindowActivate
    // event, and hideIfTargetContextChanged would then take it for a switch away from the target.
    keyboardRequested_ = true;
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // The Escape watch opens a display connection of its own: once the panel's map request has
    // gone out, so the panel does not wait for it. No key is handled before this turn ends.
    startKeyMonitoring();
}

// Resizes the visible panel after a change, working from its current frame and not from the
// selection anchor, and without raising it or asking for the keyboard again. A hidden panel is
// skipped, since showFor measures afresh.
void RewritePreviewPanelPresenter::refresh() {
    const auto model = model_.lock();
    if (!model || !isPanelVisible()) {
        return;
    }
    configureContentIfNeeded(model);
    const auto screens = screens_();
    const PanelRect current = currentFrame();
    // Without screens there is no visible frame to ask, so a fixed height stands in.
    const double available =
        screens.empty() ? 800 : RewritePreviewPanelPlacement::visibleFrame(current, screens).height;
    setFrame(RewritePreviewPanelPlacement::refreshFrame(
        current,
        sizeFor(*model, available,
                [&model](InlineRewriteDiffRepresentation representation, double width) {
                    return model->diffTextHeight(representation, width);
                }),
        screens));
}

void RewritePreviewPanelPresenter::hide() {
    // Voids a frontmost query still under way, whose answer could otherwise bring the panel back.
    ++showGeneration_;
    keyboardRequested_ = false;
    if (panel_) {
        panel_->hide();
    }
    // Only the current review is let go. The panel, hostedModel_ and the workspace observers stay,
    // so showing the same model again needs no new content.
    model_.reset();
    targetProcessID_.reset();
    stopKeyMonitoring();
}

void RewritePreviewPanelPresenter::invalidateForSettings() {
    const auto model = model_.lock();
    // An applied receipt is invalidated even while the panel is hidden; a hidden panel without one
    // leaves the model untouched.
    if (model && (isPanelVisible() || model->hasAppliedReceipt())) {
        model->invalidateRewritePreviewContext("");
        hide();
    }
}

// Builds the panel on first use, swaps its content when another model takes over, and otherwise
// does nothing. The comparison uses hostedModel_ because hide clears model_; an expired host locks
// to null and so counts as another model.
void RewritePreviewPanelPresenter::configureContentIfNeeded(
    const std::shared_ptr<RewritePreviewPanelModel>& model) {
    if (!panel_) {
        panel_ =
            std::make_unique<RewritePreviewPanel>(model->floatingInputs(), callbacksFor(model));
        hostedModel_ = model;
    } else if (hostedModel_.lock() != model) {
        panel_->setContent(model->floatingInputs(), callbacksFor(model));
        hostedModel_ = model;
    } else {
        // The model is hosted and connected already; going on would connect to its signal again on
        // each refresh.
        return;
    }
    modelChanged_ = model->changed().connect([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            updateContent();
        }
    });
}

// Goes by the hosted model, so a hidden panel's content also follows changes for as long as that
// model lives.
void RewritePreviewPanelPresenter::updateContent() {
    const auto model = hostedModel_.lock();
    if (panel_ && model) {
        panel_->content()->setInputs(model->floatingInputs());
    }
}

FloatingPreviewCallbacks RewritePreviewPanelPresenter::callbacksFor(
    const std::weak_ptr<RewritePreviewPanelModel>& weakModel) {
    // Every action finds the model afresh: the panel may outlive the review it was built for.
    const auto with = [weakModel](auto action) {
        return [weakModel, action] {
            if (auto model = weakModel.lock()) {
                action(*model);
            }
        };
    };
    FloatingPreviewCallbacks callbacks;
    // A toggle can change the diff text and so its height, hence the refresh straight after it.
    callbacks.review.onToggleHunk = [this, weakModel](const DiffHunk& hunk) {
        if (auto model = weakModel.lock()) {
            model->toggleDiffHunk(hunk);
            refresh();
        }
    };
    callbacks.review.onCopy = with([](RewritePreviewPanelModel& m) { m.copyRewritePreviewText(); });
    callbacks.review.onApply = with([](RewritePreviewPanelModel& m) { m.applyPreview(); });
    callbacks.review.onReject = with([](RewritePreviewPanelModel& m) { m.rejectPreview(); });
    callbacks.review.onDone = with([](RewritePreviewPanelModel& m) { m.dismissPreview(); });
    callbacks.review.onFocusChange = [weakModel](std::optional<RewritePreviewFocusTarget> target) {
        if (auto model = weakModel.lock()) {
            model->setKeyboardFocus(target);
        }
    };
    // This copies the function as it stands, so onDone has to be assigned before this line; the
    // same goes for onCopy and onReceiptCopy.
    callbacks.onClose = callbacks.review.onDone;
    callbacks.onReceiptDone =
        with([](RewritePreviewPanelModel& m) { m.dismissAppliedRewriteReceipt(); });
    callbacks.onReceiptCopy = callbacks.review.onCopy;
    callbacks.onReceiptUndo =
        with([](RewritePreviewPanelModel& m) { m.performAppliedRewriteUndo(); });
    callbacks.onSummaryDone = with([](RewritePreviewPanelModel& m) {
        m.clearPendingUndo();
        m.dismissPreview();
    });
    callbacks.onSummaryCopy =
        with([](RewritePreviewPanelModel& m) { m.copyProposedTextWithStatus(); });
    callbacks.onSummaryUndo = with([](RewritePreviewPanelModel& m) { m.performPendingUndo(); });
    callbacks.onEmpty = [this] {
        // After the show or update that found nothing to show has finished, and only if there is
        // still nothing then.
        later([this] {
            if (panel_ &&
                panel_->content()->content().kind == RewritePreviewFloatingContent::Kind::empty) {
                hide();
            }
        });
    };
    return callbacks;
}

PanelSize
RewritePreviewPanelPresenter::sizeFor(RewritePreviewPanelModel& model, double availableHeight,
                                      const RewritePreviewTextHeightMeasurer& measure) const {
    return rewritePreviewPanelSize(model.panelSizeInputs(), availableHeight, measure);
}

// Mirrors against the first screen of the same provider that placement used, so a supplied screen
// list is not mixed with Qt's own. The provider therefore has to list the primary screen first.
void RewritePreviewPanelPresenter::setFrame(const PanelRect& frame) {
    const auto screens = screens_();
    panel_->setGeometry(screens.empty() ? qtGeometry(frame)
                                        : qtGeometry(frame, screens.front().frame));
}

// Read from the window itself and not from a remembered frame, so a move since the last setFrame
// is taken into account.
PanelRect RewritePreviewPanelPresenter::currentFrame() const {
    const auto screens = screens_();
    const PanelRect qt = panelRect(panel_->geometry());
    return screens.empty() ? qt : RewritePreviewPanelPlacement::flipped(qt, screens.front().frame);
}

// Runs the work in a later turn of the event loop. With the presenter as context object, Qt drops
// the call if the presenter is destroyed first, so queued work may use it without an alive check.
void RewritePreviewPanelPresenter::later(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void RewritePreviewPanelPresenter::startObservingContextChanges() {
    // Connected once, at the first show, and kept across hides; the handlers test for themselves
    // whether the panel is visible.
    if (!observers_.empty()) {
        return;
    }
    observers_.push_back(
        workspace_.applicationActivated().connect([this](const RunningApplication& app) {
            // The application is captured by value, because the signal's reference need not
            // outlive the emission.
            later([this, app] { hideIfTargetContextChanged(app); });
        }));
    // Desktop switch, screen sleep, session lock and system sleep share one handler.
    for (Signal<>* boundary : {&workspace_.activeDesktopChanged(), &workspace_.screensDidSleep(),
                               &workspace_.sessionLocked(), &workspace_.systemWillSleep()}) {
        observers_.push_back(
            boundary->connect([this] { later([this] { hideForPrivacyBoundary(); }); }));
    }
    observers_.push_back(
        workspace_.applicationTerminated().connect([this](const RunningApplication& app) {
            later([this, app] { hideIfTargetTerminated(app); });
        }));
}

// Decides whether an activation means the user left the target. With target pid 100 and our own
// pid 200, an activation of 100 is ignored, 200 is ignored while the panel is key, and 300 hides
// the panel.
void RewritePreviewPanelPresenter::hideIfTargetContextChanged(const RunningApplication& activated) {
    if (!isPanelVisible()) {
        return;
    }
    if (!targetProcessID_) {
        hide();
        return;
    }
    if (activated.pid == *targetProcessID_) {
        return;
    }
    // Our own panel taking the keyboard activates this application; that is the review itself.
    if (activated.pid == workspace_.ownPid() && isPanelKey()) {
        return;
    }
    // The one context change that keeps the result for copying; the privacy boundaries and a
    // closed target invalidate it instead.
    if (auto model = model_.lock()) {
        model->preserveRewritePreviewForCopy(kKeptForCopy);
        hide();
    }
}

void RewritePreviewPanelPresenter::hideForPrivacyBoundary() {
    if (!isPanelVisible()) {
        return;
    }
    if (auto model = model_.lock()) {
        model->invalidateRewritePreviewContext(kContextChanged);
        hide();
    }
}

void RewritePreviewPanelPresenter::hideIfTargetTerminated(const RunningApplication& terminated) {
    // Other applications may end without touching the review.
    if (!isPanelVisible() || !targetProcessID_ || *targetProcessID_ != terminated.pid) {
        return;
    }
    if (auto model = model_.lock()) {
        model->invalidateRewritePreviewContext(kTargetClosed);
        hide();
    }
}

void RewritePreviewPanelPresenter::startKeyMonitoring() {
    // showFor can run again while the panel is up, so both the filter and the watch are started
    // only if they are not running yet.
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    if (!escapeWatch_) {
        escapeWatch_ = keyMonitor_.watchEscape([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) {
                // Queued because handling Escape hides the panel, which resets this very watch;
                // that should not happen inside its own callback.
                later([this] { handleEscapeKey(); });
            }
        });
    }
}

void RewritePreviewPanelPresenter::stopKeyMonitoring() {
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    escapeWatch_.reset();
}

void RewritePreviewPanelPresenter::handleEscapeKey() {
    // One press can arrive twice, from the Escape watch and from the event filter. The first call
    // hides the panel and the second then stops here.
    if (!isPanelVisible()) {
        return;
    }
    const auto model = model_.lock();
    if (!model) {
        hide();
        return;
    }
    // The first matching state decides what Escape means: an open preview is rejected before a
    // receipt or a pending undo is considered. The panel is hidden in each case, even when none
    // matches.
    if (model->isPreview()) {
        model->rejectPreview();
    } else if (model->hasAppliedReceipt()) {
        model->dismissAppliedRewriteReceipt();
    } else if (model->hasPendingUndo()) {
        model->clearPendingUndo();
        model->dismissPreview();
    }
    hide();
}

// Returns true when the key has been used up. False lets the event go on to the focused control,
// which is also the outcome without a model or a keyboard phase.
bool RewritePreviewPanelPresenter::handlePanelKey(const RewritePreviewKeyboardEvent& event,
                                                  bool textSelected) {
    const auto model = model_.lock();
    if (!model) {
        return false;
    }
    const auto phase = model->keyboardPhase();
    if (!phase) {
        return false;
    }
    const auto route = RewritePreviewKeyboardRouter::route(event, *phase, model->focusPlan(),
                                                           model->keyboardFocus());
    using Kind = RewritePreviewKeyboardRoute::Kind;
    switch (route.kind) {
    case Kind::moveFocus:
        model->setKeyboardFocus(route.target);
        return true;
    case Kind::toggleHunk:
        model->toggleDiffHunk(route.hunkId);
        refresh();
        return true;
    case Kind::copy:
        // With text selected the key is passed on, so the control copies its selection and not the
        // whole result.
        return !textSelected && model->copyRewritePreviewText();
    case Kind::apply:
        // When applying is not possible, the key is passed on unused.
        if (model->canApplyRewritePreview()) {
            model->applyPreview();
            return true;
        }
        return false;
    case Kind::undo:
        if (model->canUndoAppliedRewrite()) {
            model->performAppliedRewriteUndo();
            return true;
        }
        return false;
    case Kind::ignore:
        return false;
    }
    return false;
}

bool RewritePreviewPanelPresenter::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::WindowActivate && widget && widget->isWindow()) {
        // From here on the desktop's own answer counts: the panel has it, or another window of
        // ours took the keyboard.
        keyboardRequested_ = false;
        return false;
    }
    // The filter sees the events of the whole application, so everything but key presses meant for
    // a visible, active panel passes through.
    if (event->type() != QEvent::KeyPress || !isPanelVisible() || !isPanelKey()) {
        return false;
    }
    // Once per key: at the focused control (or the panel itself), not again as it propagates.
    QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : panel_.get();
    if (!widget || widget != receiver || widget->window() != panel_.get()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        // Queued so the panel is not hidden while the key is still being delivered; returning true
        // keeps the focused control from acting on Escape too.
        later([this] { handleEscapeKey(); });
        return true;
    }
    return handlePanelKey(rewritePreviewKeyboardEvent(*key), focusedTextIsSelected());
}

} // namespace murla::ui
