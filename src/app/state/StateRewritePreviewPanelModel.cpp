/*
 * Lets the review panel read and drive the rewrite review without owning the state object. Once
 * `make` has subscribed the model to the state's properties, a change to one of them goes through
 * `noteChange`, which posts a single `changed()` to the main thread however many changes came
 * together. Listeners then call the getters, which lock the weak pointer and build their answer
 * from the current values, so no review data is cached here. Commands take the same route in the
 * other direction, and the changes they cause come back as notifications. The applied summary's
 * copy is the exception in timing: its clipboard write runs on the blocking executor and reports
 * later.
 */
#include "app/state/StateRewritePreviewPanelModel.hpp"

#include "app/review/DiffPreviewScale.hpp"
#include "app/review/RewritePreviewBadge.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

namespace murla {

namespace {

// Folds the loop state into the four cases the floating view tells apart; a kind not named here,
// including one added later, becomes `other`.
RewritePreviewFloatingInputs::Loop floatingLoop(const EditLoopState& loop) {
    using Loop = RewritePreviewFloatingInputs::Loop;
    switch (loop.kind()) {
    case EditLoopState::Kind::preview:
        return Loop::preview;
    case EditLoopState::Kind::applying:
        return Loop::applying;
    case EditLoopState::Kind::applied:
        return Loop::applied;
    default:
        return Loop::other;
    }
}

// The applied summary's Copy: the status only once the clipboard took the text.
Task<void> copyWithStatus(std::weak_ptr<MurlaAppState> weakState, std::string text) {
    auto state = weakState.lock();
    if (!state || !state->services.writeClipboardString) {
        co_return;
    }
    // The writer and the text are captured by value, so the pool can run the write without
    // touching the state object.
    auto write = [writeString = state->services.writeClipboardString, text] {
        return writeString(text);
    };
    Executor& pool = state->blockingExecutor();
    // Drops the strong reference before the coroutine suspends; held across the wait, it would
    // keep the state object alive for as long as the clipboard write takes.
    state.reset();
    bool written = false;
    try {
        written = co_await runBlocking(pool, write);
    } catch (const std::exception&) {
        // A write that throws counts like one that returns false: no status is shown and the error
        // goes no further.
        written = false;
    }
    // The state object may have gone during the write, so it is locked afresh and not assumed from
    // the first check.
    if (auto current = weakState.lock(); current && written) {
        current->showStatus("Correction copied.");
    }
}

} // namespace

// Subscribes to nothing by itself. `follow` needs weak_from_this, which is empty until a
// shared_ptr owns the object, so that step is left to `make`.
StateRewritePreviewPanelModel::StateRewritePreviewPanelModel(Passkey,
                                                             std::weak_ptr<MurlaAppState> state,
                                                             TextHeightMeasurer measureText)
    : state_(std::move(state)), measureText_(std::move(measureText)) {}

std::shared_ptr<StateRewritePreviewPanelModel>
StateRewritePreviewPanelModel::make(const std::shared_ptr<MurlaAppState>& state,
                                    TextHeightMeasurer measureText) {
    auto model =
        std::make_shared<StateRewritePreviewPanelModel>(Passkey{}, state, std::move(measureText));
    // A null state still yields a usable model: it has no subscriptions, and its getters give
    // their empty answers.
    if (state) {
        model->follow(*state);
    }
    return model;
}

void StateRewritePreviewPanelModel::follow(MurlaAppState& s) {
    // The callback ignores the new value, since listeners reread everything. It holds the model
    // weakly because the model itself stores the subscriptions; a strong pointer here could keep
    // it alive through its own observations.
    const auto note = [weak = weak_from_this()](const auto&...) {
        if (auto self = weak.lock()) {
            self->noteChange();
        }
    };
    // Generic because the properties carry different types. The subscriptions are stored with the
    // model, so they last as long as it does.
    auto watch = [&](auto& property) { observations_.push_back(property.observe(note)); };
    // A property that a getter reads needs a line in this list; without one, a change to that
    // property alone would not raise `changed()` and the panel would go on showing the old value.
    watch(s.loopState);
    watch(s.selectedText);
    watch(s.proposedText);
    watch(s.diffTokens);
    watch(s.diffHunks);
    watch(s.rejectedDiffHunkIDs);
    watch(s.pendingUndo);
    watch(s.appliedRewriteReceipt);
    watch(s.appliedRewriteUndoExpired);
    watch(s.rewritePreviewKeyboardFocus);
    watch(s.rewritePreviewCopyOnly);
    watch(s.rewritePreviewSelectionAnchor);
    watch(s.selectedTextApplyContext);
    watch(s.rewritePreviewModelDescription);
    watch(s.integrationSupportLevel);
    watch(s.lastWritingActionKind);
    watch(s.lastModelExecutionPolicy);
    watch(s.translationFirstLanguageName);
    watch(s.translationFirstLanguageCode);
    watch(s.translationSecondLanguageName);
    watch(s.translationSecondLanguageCode);
    watch(s.statusMessage);
    watch(s.previousAppName);
}

void StateRewritePreviewPanelModel::noteChange() {
    auto state = state_.lock();
    // The pending flag folds a burst into one notice: if the text, tokens and hunks are set in a
    // row, the first call posts and the other two return here.
    if (!state || changePending_) {
        return;
    }
    changePending_ = true;
    // A reset of the review touches a dozen properties: the panel hears of it once, after it.
    state->mainThread().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Cleared before the emit, so a change a listener makes while handling the signal
            // posts a new notice. Cleared afterwards, that change would find the flag still set
            // and be lost.
            self->changePending_ = false;
            self->changed_.emit();
        }
    });
}

// Static and fed only by its argument, so a review card can be filled from a state object without
// a model; `floatingInputs` uses it for its own review part.
DiffPreviewInputs StateRewritePreviewPanelModel::reviewInputs(const MurlaAppState& s) {
    DiffPreviewInputs review;
    review.original = s.selectedText.value();
    review.revised = s.proposedText.value();
    review.title = rewritePreviewTitle(s.lastWritingActionKind.value());
    // `panelSizeInputs` calls this with the same three arguments. Keep the two in step, or the
    // panel would be sized for one style and drawn in another.
    review.displayStyle = rewritePreviewDisplayStyle(s.lastWritingActionKind.value(),
                                                     s.selectedText.value(), s.diffHunks.value());
    review.contextBadges = rewritePreviewBadges(RewritePreviewBadgeInputs{
        .modelDescription = s.rewritePreviewModelDescription.value(),
        .integrationSupportLevel = s.integrationSupportLevel.value(),
        .lastWritingActionKind = s.lastWritingActionKind.value(),
        .lastModelExecutionPolicy = s.lastModelExecutionPolicy.value(),
        .currentTranslationPair = s.currentTranslationPair(),
        .selectedTextTargetAppName = s.rewriteTargetAppName(),
        .previousAppName = s.previousAppName.value(),
    });
    review.tokens = s.diffTokens.value();
    review.hunks = s.diffHunks.value();
    review.rejectedHunkIDs = s.rejectedDiffHunkIDs.value();
    review.canApply = s.canApplyRewritePreview();
    review.requestedFocus = s.rewritePreviewKeyboardFocus.value();
    return review;
}

// An empty result has two readings, no target app or no state object, and the caller cannot tell
// them apart. The locked pointer keeps the state object alive until the call returns, here and in
// the getters below.
std::optional<RunningApplication> StateRewritePreviewPanelModel::panelTargetApp() {
    auto s = state_.lock();
    return s ? s->rewritePreviewPanelTargetApp() : std::nullopt;
}

std::optional<RewritePreviewSelectionAnchor> StateRewritePreviewPanelModel::selectionAnchor() {
    auto s = state_.lock();
    return s ? s->rewritePreviewSelectionAnchor.value() : std::nullopt;
}

RewritePreviewFloatingInputs StateRewritePreviewPanelModel::floatingInputs() {
    RewritePreviewFloatingInputs inputs;
    auto s = state_.lock();
    if (!s) {
        return inputs;
    }
    inputs.loop = floatingLoop(s->loopState.value());
    inputs.appliedRewriteReceipt = s->appliedRewriteReceipt.value();
    inputs.canUndoAppliedRewrite = s->canUndoAppliedRewrite();
    // With no undo pending, the app name keeps its default from the inputs type.
    if (const auto& undo = s->pendingUndo.value()) {
        inputs.pendingUndoAppName = undo->appName;
    }
    inputs.proposedText = s->proposedText.value();
    inputs.selectedTextTargetAppName = s->rewriteTargetAppName();
    inputs.previousAppName = s->previousAppName.value();
    inputs.statusMessage = s->statusMessage.value();
    inputs.review = reviewInputs(*s);
    return inputs;
}

// A light version of `floatingInputs`: it reduces hunks and status to whether they exist, so
// sizing the panel does not build badges or the whole review.
RewritePreviewPanelSizeInputs StateRewritePreviewPanelModel::panelSizeInputs() {
    auto s = state_.lock();
    if (!s) {
        return {};
    }
    return {
        .isPreview = s->loopState.value().kind() == EditLoopState::Kind::preview,
        .hasHunks = !s->diffHunks.value().empty(),
        .displayStyle = rewritePreviewDisplayStyle(s->lastWritingActionKind.value(),
                                                   s->selectedText.value(), s->diffHunks.value()),
        .hasStatusMessage = !s->statusMessage.value().empty(),
    };
}

double StateRewritePreviewPanelModel::diffTextHeight(InlineRewriteDiffRepresentation representation,
                                                     double width) {
    auto s = state_.lock();
    // A height of 0 means that nothing could be measured, either because the state object is gone
    // or because `make` was given an empty measurer.
    if (!s || !measureText_) {
        return 0;
    }
    // Measured without a focused hunk: the underline of the focus changes no line.
    return measureText_(InlineRewriteDiff::render(s->diffHunks.value(),
                                                  s->rejectedDiffHunkIDs.value(), std::nullopt,
                                                  representation),
                        width);
}

std::optional<RewritePreviewKeyboardPhase> StateRewritePreviewPanelModel::keyboardPhase() {
    auto s = state_.lock();
    return s ? s->rewritePreviewKeyboardPhase() : std::nullopt;
}

RewritePreviewFocusPlan StateRewritePreviewPanelModel::focusPlan() {
    auto s = state_.lock();
    return s ? s->rewritePreviewFocusPlan() : RewritePreviewFocusPlan{};
}

std::optional<RewritePreviewFocusTarget> StateRewritePreviewPanelModel::keyboardFocus() {
    auto s = state_.lock();
    return s ? s->rewritePreviewKeyboardFocus.value() : std::nullopt;
}

void StateRewritePreviewPanelModel::setKeyboardFocus(
    std::optional<RewritePreviewFocusTarget> target) {
    // `follow` watches this property, so a target that is already set is not written again; this
    // keeps a panel that merely reports its current focus from starting another round of notices.
    if (auto s = state_.lock(); s && s->rewritePreviewKeyboardFocus.value() != target) {
        s->rewritePreviewKeyboardFocus.set(target);
    }
}

void StateRewritePreviewPanelModel::prepareKeyboardFocus() {
    if (auto s = state_.lock()) {
        s->prepareRewritePreviewKeyboardFocus();
    }
}

bool StateRewritePreviewPanelModel::isPreview() {
    auto s = state_.lock();
    // True for the preview kind alone; a review that is being applied or has been applied answers
    // false.
    return s && s->loopState.value().kind() == EditLoopState::Kind::preview;
}

bool StateRewritePreviewPanelModel::hasAppliedReceipt() {
    auto s = state_.lock();
    return s && s->appliedRewriteReceipt.value().has_value();
}

bool StateRewritePreviewPanelModel::hasPendingUndo() {
    auto s = state_.lock();
    return s && s->pendingUndo.value().has_value();
}

// Withdraws the undo offer by emptying the property directly; nothing is undone, unlike in
// `performPendingUndo`.
void StateRewritePreviewPanelModel::clearPendingUndo() {
    if (auto s = state_.lock()) {
        s->pendingUndo.set(std::nullopt);
    }
}

void StateRewritePreviewPanelModel::toggleDiffHunk(const DiffHunk& hunk) {
    if (auto s = state_.lock()) {
        s->toggleDiffHunk(hunk);
    }
}

void StateRewritePreviewPanelModel::toggleDiffHunk(int id) {
    if (auto s = state_.lock()) {
        s->toggleDiffHunk(id);
    }
}

// False covers a missing state object as well as a copy the state object reports as not done.
bool StateRewritePreviewPanelModel::copyRewritePreviewText() {
    auto s = state_.lock();
    return s && s->copyRewritePreviewText();
}

bool StateRewritePreviewPanelModel::canApplyRewritePreview() {
    auto s = state_.lock();
    return s && s->canApplyRewritePreview();
}

// Does not ask `canApplyRewritePreview` first; the caller or the operation behind it has to settle
// that.
void StateRewritePreviewPanelModel::applyPreview() {
    if (auto s = state_.lock()) {
        s->applyPreview();
    }
}

bool StateRewritePreviewPanelModel::canUndoAppliedRewrite() {
    auto s = state_.lock();
    return s && s->canUndoAppliedRewrite();
}

void StateRewritePreviewPanelModel::performAppliedRewriteUndo() {
    if (auto s = state_.lock()) {
        s->performAppliedRewriteUndo();
    }
}

void StateRewritePreviewPanelModel::performPendingUndo() {
    if (auto s = state_.lock()) {
        s->performPendingUndo();
    }
}

// Unlike `copyRewritePreviewText` it returns before the outcome is known, and success shows only
// as a later status. An empty proposal starts no copy.
void StateRewritePreviewPanelModel::copyProposedTextWithStatus() {
    auto s = state_.lock();
    if (!s || s->proposedText.value().empty()) {
        return;
    }
    // The text is passed by value, so a proposal that arrives during the write does not alter what
    // is copied. The shared pointer becomes a weak one in the coroutine's parameter. The coroutine
    // is spawned on the main thread, and only the clipboard write goes to the pool.
    spawn(s->mainThread(), copyWithStatus(s, s->proposedText.value()));
}

void StateRewritePreviewPanelModel::rejectPreview() {
    if (auto s = state_.lock()) {
        s->rejectPreview();
    }
}

void StateRewritePreviewPanelModel::dismissPreview() {
    if (auto s = state_.lock()) {
        s->dismissPreview();
    }
}

void StateRewritePreviewPanelModel::dismissAppliedRewriteReceipt() {
    if (auto s = state_.lock()) {
        s->dismissAppliedRewriteReceipt();
    }
}

void StateRewritePreviewPanelModel::invalidateRewritePreviewContext(const std::string& status) {
    if (auto s = state_.lock()) {
        s->invalidateRewritePreviewContext(status);
    }
}

void StateRewritePreviewPanelModel::preserveRewritePreviewForCopy(const std::string& status) {
    if (auto s = state_.lock()) {
        s->preserveRewritePreviewForCopy(status);
    }
}

} // namespace murla
