#include "app/delivery/PasteController.hpp"

#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/delivery/PasteActivationFocusPolicy.hpp"
#include "core/delivery/SelectionChangeStretch.hpp"
#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <utility>

namespace murla {

namespace {

using Reason = SelectionApplyFailureReason;
using Kind = PasteOutcome::Kind;

Executor::Duration delaySeconds(double value) {
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(value));
}

void forget(std::vector<PasteboardItem>& snapshot) {
    // The user's clipboard bytes stay in memory no longer than needed.
    std::vector<PasteboardItem>().swap(snapshot);
}

} // namespace

// --- what one paste knows as it goes --------------------------------------------------------

// What a blocking part of a step found.
struct PasteController::Step {
    enum class Next {
        stop,          // cancelled meanwhile
        fail,          // `reason`
        shortcut,      // write the clipboard and send Ctrl+V
        restoreFirst,  // select the captured selection again first
        selectStretch, // wait until the stretch to write shows selected
        replaced,      // the value replacement is confirmed
        indeterminate, // observe `pending`
        posted,        // the shortcut was posted
    };
    Next next = Next::stop;
    std::optional<Reason> reason;
    std::optional<SelectionApplyContext::PendingValueReplacement> pending;

    static Step failed(Reason reason) { return {Next::fail, reason, std::nullopt}; }
    static Step to(Next next) { return {next, std::nullopt, std::nullopt}; }
};

// The request and what the paste has learnt and done so far. It lives in the paste's coroutine
// frame; its blocking reads run on the blocking executor while the paste waits for them.
struct PasteController::Attempt {
    Attempt(PasteController& controller, PasteRequest request)
        : c(controller), r(std::move(request)), context(r.selectionContext) {}

    PasteController& c;
    PasteRequest r;
    // The context in use: the captured one, or one rebuilt on the element now showing it.
    std::optional<SelectionApplyContext> context;
    std::optional<SelectionApplyContext::PendingValueReplacement> pending;
    std::optional<SynthesizedKeyEvents> keys;
    std::optional<std::uint64_t> restoreId; // set once our text is on the clipboard
    std::optional<SelectionPasteVerificationCandidate> candidate;
    // Whether the write was narrowed to the stretch the text changes (once per paste), and how
    // many objects and links the element held before it.
    bool narrowed = false;
    std::optional<std::int64_t> objectsBefore;

    bool cancelled() const { return r.cancellationToken && r.cancellationToken->isCancelled(); }
    // A cancelled paste reports nothing: it ends here, and its caller sees CancellationError.
    void stopIfCancelled() const {
        if (cancelled()) {
            throw CancellationError();
        }
    }

    // --- port reads, on the blocking executor -----------------------------------------------
    DeliveryPorts ports() { return {c.ports_.accessibility, c.ports_.workspace}; }
    bool trusted() { return c.ports_.accessibility.isTrusted(false); }
    bool terminated() { return c.ports_.workspace.isTerminated(r.target->pid); }
    bool frontmost() { return c.frontmostPid() == r.target->pid; }
    std::optional<Reason> validate() {
        return r.validateImmediatelyBeforeMutation ? r.validateImmediatelyBeforeMutation()
                                                   : std::nullopt;
    }
    // The target's focus, then the caller's check unless it has just passed in this step.
    std::optional<Reason> focusValidation(bool validated = false) {
        if (!trusted()) {
            return Reason::accessibilityUnavailable;
        }
        if (terminated()) {
            return Reason::targetUnavailable;
        }
        if (!frontmost()) {
            return Reason::targetFocusLost;
        }
        return validated ? std::nullopt : validate();
    }
    bool contextVerifies() {
        return context && context->verifyRestoredSelection(ports(), r.target);
    }

    // Blocking. Whether the paste may begin; brings the target forward when it may.
    std::optional<Reason> enter() {
        if (!trusted()) {
            return Reason::accessibilityUnavailable;
        }
        if (!r.target || terminated()) {
            return Reason::targetUnavailable;
        }
        if (!PasteActivationFocusPolicy::allowsContinuation(c.frontmostPid(),
                                                            r.permittedActivationProcessIDs)) {
            return Reason::targetFocusLost;
        }
        c.activate(r.target->pid);
        return std::nullopt;
    }

    // Blocking, once the target is in front: where the text goes and how it is written. The
    // checks before the write only read, in one visit to the accessibility layer.
    Step prepareWrite() {
        std::optional<Step> stopped;
        c.ports_.accessibility.inOneVisit([&] { stopped = checkBeforeWrite(); });
        if (stopped) {
            return std::move(*stopped);
        }
        if (auto narrowing = narrowToChange()) {
            return std::move(*narrowing);
        }
        return replaceValue(true);
    }

    // Blocking, with the captured selection verified in place: plans the stretch the text
    // changes and, when it is not the whole selection, selects it and goes on with it as the
    // selection to write. A refusal ends the paste before anything is written.
    std::optional<Step> narrowToChange() {
        if (!r.writesOnlyTheChange || narrowed || !context) {
            return std::nullopt;
        }
        narrowed = true;
        Accessibility& accessibility = c.ports_.accessibility;
        const AccessibleElement element = context->focusedElement;
        std::optional<AccessibleTextStructure> structure;
        accessibility.inOneVisit([&] {
            structure = accessibility.textStructure(element, context->selectedRange);
            objectsBefore = accessibility.embeddedObjectCount(element);
        });
        SelectionChangeStretchPlan plan = SelectionChangeStretchPlanner::plan(
            context->originalText, r.text, context->selectedRange, structure);
        if (plan.refusal) {
            return Step::failed(*plan.refusal);
        }
        const SelectionChangeStretch& stretch = *plan.stretch;
        if (stretch.range.location == 0 && stretch.range.length == context->selectedRange.length) {
            return std::nullopt;
        }
        SelectionApplyContext narrowedContext = *context;
        narrowedContext.selectedRange = UTF16TextRange(
            context->selectedRange.location + stretch.range.location, stretch.range.length);
        narrowedContext.originalText = stretch.originalText;
        narrowedContext.mode = SelectionApplyMode::restorableSelection;
        context = std::move(narrowedContext);
        r.text = stretch.replacementText;
        // The element holds the focus and the selection already: only the range moves.
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        if (!accessibility.setSelectedRange(element, context->selectedRange) &&
            !contextVerifies()) {
            return Step::failed(Reason::selectionRestoreFailed);
        }
        return Step::to(Step::Next::selectStretch);
    }

    // Blocking. Whether the element still holds as many objects and links as before the write.
    bool objectsKept() {
        if (!objectsBefore || !context) {
            return true;
        }
        return c.ports_.accessibility.embeddedObjectCount(context->focusedElement) == objectsBefore;
    }

    // Blocking. The step to take instead of the write, if any.
    std::optional<Step> checkBeforeWrite() {
        if (auto reason = validate()) {
            return Step::failed(*reason);
        }
        if (!context && r.destinationOnceInFront) {
            context = r.destinationOnceInFront();
        }
        if (context) {
            auto resolution = context->resolvedForApply(ports(), r.target);
            if (resolution.kind == SelectionApplyContext::Resolution::Kind::failed) {
                return Step::failed(*resolution.reason);
            }
            // Ready or not, the context to go on with; whether a restore is needed is decided
            // by verifying it below.
            context = std::move(resolution.context);
        }
        // The caller's check passed at the top of this step and the selection is verified
        // here: both hold for the write that follows at once, and are not asked again.
        if (auto reason = focusValidation(true)) {
            return Step::failed(*reason);
        }
        if (!context) {
            return r.requiresSelectionContext ? Step::failed(Reason::selectionContextMissing)
                                              : Step::to(Step::Next::shortcut);
        }
        if (!contextVerifies()) {
            return Step::to(Step::Next::restoreFirst);
        }
        return std::nullopt;
    }

    // Blocking. `checked`: the caller's check has passed and the selection has been verified in
    // this same step.
    Step replaceValue(bool checked = false) {
        if (!checked) {
            if (auto reason = validate()) {
                return Step::failed(*reason);
            }
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        auto attempt = checked ? context->replaceVerifiedSelection(ports(), r.text, r.target)
                               : context->replaceSelection(ports(), r.text, r.target);
        switch (attempt.kind) {
        case SelectionApplyContext::ReplacementAttempt::Kind::replaced:
            return Step::to(Step::Next::replaced);
        case SelectionApplyContext::ReplacementAttempt::Kind::indeterminate:
            return {Step::Next::indeterminate, std::nullopt, std::move(attempt.pending)};
        case SelectionApplyContext::ReplacementAttempt::Kind::notAttempted:
            break;
        }
        return Step::to(Step::Next::shortcut);
    }

    // Blocking. Asks the target once to select the captured selection again; true when asked.
    bool requestRestore() {
        // Asked of the target only where the readiness poll will ask for it.
        if (context->mode != SelectionApplyMode::restorableSelection) {
            return false;
        }
        return trusted() &&
               (!context->targetProcessID ||
                (r.target->pid == *context->targetProcessID && !terminated())) &&
               (contextVerifies() || context->restoreSelection(ports(), context->focusedElement));
    }

    // Blocking. Puts our text on the clipboard and sends Ctrl+V at once, when the target and its
    // selection are still as they were. Nothing waits between the write and the keys, so the
    // checks before them are made once, in one visit to the accessibility layer.
    Step writeAndSendShortcut() {
        // Terminals read Ctrl+V as a control character: our shortcut cannot paste there.
        if (SelectionValueReplacementTargetPolicy::isTerminal(r.target->applicationId)) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        keys = c.ports_.keys.makeChord({virtual_key::v, KeyModifier::control});
        if (!keys) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        std::optional<Step> refused;
        c.ports_.accessibility.inOneVisit([&] {
            if (!trusted() || terminated() || !frontmost()) {
                refused = Step::failed(Reason::targetFocusLost);
            } else if (context && !contextVerifies()) {
                refused = Step::failed(Reason::selectionVerificationFailed);
            } else if (auto reason = validate()) {
                refused = Step::failed(*reason);
            } else if (context) {
                candidate = context->pasteVerificationCandidate(ports(), r.text, r.target);
            }
        });
        if (refused) {
            return std::move(*refused);
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        restoreId = c.replaceClipboard(r.text);
        if (!restoreId) {
            // Ctrl+V now would paste whatever the clipboard held before.
            return Step::failed(Reason::pasteEventUnavailable);
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        if (!c.ports_.keys.post(*keys)) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        return Step::to(Step::Next::posted);
    }

    // Blocking. Reads back what Ctrl+V did.
    SelectionPasteVerificationObservation observePaste() {
        if (!trusted() || terminated() || !frontmost()) {
            return SelectionPasteVerificationObservation::unavailable;
        }
        return context->observePasteVerification(ports(), *candidate, r.target);
    }
};

namespace {

// Resumes the awaiting task as a new work item on `executor`.
struct ResumeAsNewWork {
    Executor& executor;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        executor.post([handle] { detail::resumeCoroutine(handle); });
    }
    void await_resume() const noexcept {}
};

} // namespace

// --- waiting for the front ----------------------------------------------------------------

Task<bool> PasteController::waitForFront(RunningApplication target, Executor::TimePoint deadline,
                                         std::shared_ptr<PasteCancellationToken> token,
                                         std::optional<std::set<pid_t>> permitted,
                                         bool reactivate) {
    enum class Answer { frontmost, refused, again };
    auto cancelled = [&token] { return token && token->isCancelled(); };
    // Blocking.
    auto look = [&]() {
        if (ports_.workspace.isTerminated(target.pid)) {
            return Answer::refused;
        }
        const auto front = frontmostPid();
        if (!PasteActivationFocusPolicy::allowsContinuation(front, permitted)) {
            return Answer::refused;
        }
        if (front == target.pid) {
            return Answer::frontmost;
        }
        if (main_.now() >= deadline) {
            return Answer::refused;
        }
        if (reactivate && !cancelled()) {
            activate(target.pid);
        }
        return Answer::again;
    };
    for (;;) {
        if (cancelled()) {
            throw CancellationError();
        }
        const Answer answer = co_await runBlocking(blocking_, look);
        if (cancelled()) {
            throw CancellationError();
        }
        if (answer != Answer::again) {
            co_return answer == Answer::frontmost;
        }
        co_await sleepFor(delaySeconds(timings_.frontmostPollInterval));
    }
}

// --- one paste ------------------------------------------------------------------------------

Task<PasteOutcome> PasteController::paste(PasteRequest request) {
    Attempt attempt(*this, std::move(request));
    Task<PasteOutcome> writing = write(attempt);
    const PasteOutcome outcome = co_await std::move(writing);
    // Every ending reaches the caller as new work on the main thread, and none once it cancelled.
    ResumeAsNewWork handOver{main_};
    co_await handOver;
    attempt.stopIfCancelled();
    co_return outcome;
}

Task<PasteOutcome> PasteController::write(Attempt& a) {
    a.stopIfCancelled();
    const std::optional<Reason> refused =
        co_await runBlocking(blocking_, [&a] { return a.enter(); });
    a.stopIfCancelled();
    if (refused) {
        co_return co_await fail(a, *refused);
    }
    co_await sleepFor(delaySeconds(timings_.settleDelay));

    a.stopIfCancelled();
    const bool trusted = co_await runBlocking(blocking_, [&a] { return a.trusted(); });
    a.stopIfCancelled();
    if (!trusted) {
        co_return co_await fail(a, Reason::accessibilityUnavailable);
    }
    Task<bool> waiting = waitForFront(
        *a.r.target, main_.now() + delaySeconds(timings_.frontmostDeadline), a.r.cancellationToken,
        a.r.permittedActivationProcessIDs, a.r.reactivateWhileWaiting);
    const bool front = co_await std::move(waiting);

    a.stopIfCancelled();
    if (!front) {
        co_return co_await fail(a, Reason::activationTimedOut);
    }
    Step step = co_await runBlocking(blocking_, [&a] { return a.prepareWrite(); });
    co_return co_await follow(a, step);
}

// Goes on from what a blocking step found until the paste has its outcome.
Task<PasteOutcome> PasteController::follow(Attempt& a, const Step& found) {
    Step step = found;
    for (;;) {
        if (a.cancelled()) {
            co_await putClipboardBackAfterCancel(a, step);
            throw CancellationError();
        }
        switch (step.next) {
        case Step::Next::stop:
            throw CancellationError();
        case Step::Next::fail:
            co_return co_await fail(a, *step.reason);
        case Step::Next::shortcut:
            step = co_await runBlocking(blocking_, [&a] { return a.writeAndSendShortcut(); });
            continue;
        case Step::Next::restoreFirst:
            step = co_await restoreSelection(a);
            continue;
        case Step::Next::selectStretch:
            step = co_await restoreSelection(a, true);
            continue;
        case Step::Next::replaced:
            co_return co_await keptObjects(a, PasteOutcome::of(Kind::accessibilityValueReplaced));
        case Step::Next::indeterminate:
            a.pending = step.pending;
            co_await sleepFor(delaySeconds(timings_.valueConfirmationInterval));
            co_return co_await confirmValueReplacement(a);
        case Step::Next::posted:
            scheduleClipboardRestore(*a.restoreId);
            co_return co_await confirmPasteShortcut(a);
        }
    }
}

Task<void> PasteController::putClipboardBackAfterCancel(Attempt& a, const Step& step) {
    if (step.next == Step::Next::posted) {
        // The target may not have fetched our text yet: the restore keeps its delay.
        scheduleClipboardRestore(*a.restoreId);
    } else if (a.restoreId) {
        // The snapshot goes back at once when our text is still there.
        const std::uint64_t id = *a.restoreId;
        co_await runBlocking(blocking_, [this, id] { restoreClipboard(id); });
    }
}

Task<PasteOutcome> PasteController::fail(Attempt& a, Reason reason) {
    // A change refused for what it would lose leaves the clipboard alone: the review keeps the
    // text for Copy and says why.
    if (reason == Reason::changeLosesObject || reason == Reason::changeCrossesLineBreak ||
        reason == Reason::changeCrossesFormatting) {
        a.stopIfCancelled();
        co_return PasteOutcome::unavailable(reason);
    }
    if (a.restoreId) {
        // Our text is on the clipboard already.
        const std::uint64_t id = *a.restoreId;
        if (!a.cancelled() && a.r.allowCopyFallback) {
            abandonClipboard(id);
            co_return PasteOutcome::of(Kind::copiedFallback);
        }
        co_await runBlocking(blocking_, [this, id] { restoreClipboard(id); });
        a.stopIfCancelled();
        co_return PasteOutcome::unavailable(reason);
    }
    a.stopIfCancelled();
    if (!a.r.allowCopyFallback) {
        co_return PasteOutcome::unavailable(reason);
    }
    const bool copied = co_await runBlocking(blocking_, [this, &a] {
        ports_.clipboard.clear();
        return ports_.clipboard.setString(a.r.text);
    });
    // A copy that did not take is no fallback: say what went wrong instead.
    co_return copied ? PasteOutcome::of(Kind::copiedFallback) : PasteOutcome::unavailable(reason);
}

// Asks the target to select the captured selection again, waits until it shows it, then
// replaces it.
Task<PasteController::Step> PasteController::restoreSelection(Attempt& a, bool requested) {
    if (!requested) {
        requested = co_await runBlocking(blocking_, [&a] { return a.requestRestore(); });
    }
    a.stopIfCancelled();
    if (a.context->mode != SelectionApplyMode::restorableSelection || !requested) {
        co_return Step::failed(Reason::selectionRestoreFailed);
    }
    // Applications apply such a request with a delay: look again at fixed intervals, a bounded
    // number of times.
    struct Facts {
        std::optional<Reason> focus;
        bool ready = false;
    };
    auto look = [&a] {
        Facts facts;
        facts.focus = a.focusValidation();
        facts.ready = !facts.focus && a.contextVerifies();
        return facts;
    };
    const int attempts = std::max(1, timings_.restoreAttempts);
    for (int attempt = 0;; ++attempt) {
        co_await sleepFor(delaySeconds(timings_.restorePollInterval));
        a.stopIfCancelled();
        const Facts facts = co_await runBlocking(blocking_, look);
        a.stopIfCancelled();
        if (facts.focus) {
            co_return Step::failed(*facts.focus);
        }
        if (facts.ready) {
            break;
        }
        if (attempt + 1 >= attempts) {
            co_return Step::failed(Reason::selectionRestoreFailed);
        }
    }
    co_return co_await runBlocking(blocking_, [&a] {
        if (auto narrowing = a.narrowToChange()) {
            return std::move(*narrowing);
        }
        return a.replaceValue();
    });
}

// A value write that took an object or a link with it is not one that landed as asked.
Task<PasteOutcome> PasteController::keptObjects(Attempt& a, PasteOutcome landed) {
    if (!a.objectsBefore) {
        co_return landed;
    }
    const bool kept = co_await runBlocking(blocking_, [&a] { return a.objectsKept(); });
    a.stopIfCancelled();
    if (kept) {
        co_return landed;
    }
    co_return PasteOutcome::of(Kind::accessibilityValueReplacementIndeterminate);
}

// A value replacement that could not be confirmed at once is looked at a few more times.
Task<PasteOutcome> PasteController::confirmValueReplacement(Attempt& a) {
    using O = SelectionValueReplacementObservation;
    auto observe = [&a] {
        return a.context->observeValueReplacement(a.ports(), *a.pending, a.r.target);
    };
    for (int attempt = 0;; ++attempt) {
        a.stopIfCancelled();
        const O observation = co_await runBlocking(blocking_, observe);
        a.stopIfCancelled();
        if (observation == O::replaced) {
            co_return co_await keptObjects(a, PasteOutcome::of(Kind::accessibilityValueReplaced));
        }
        if (observation == O::conflicting || attempt + 1 >= timings_.valueConfirmationAttempts) {
            // Never followed by Ctrl+V: the written value may still land.
            co_return PasteOutcome::of(Kind::accessibilityValueReplacementIndeterminate);
        }
        co_await sleepFor(delaySeconds(timings_.valueConfirmationInterval));
    }
}

// Reads the field back after Ctrl+V, at once and then a few times more, until it shows our
// text: most applications show it by the time the keys are up, others (Chromium) a moment later.
// The first read can find the application half way through the paste (Firefox: the selection
// gone and the text not yet in, or its children not yet in place again), so a read that
// disagrees ends the paste only when the next one agrees with it, or when it is the last.
Task<PasteOutcome> PasteController::confirmPasteShortcut(Attempt& a) {
    using O = SelectionPasteVerificationObservation;
    using F = PasteShortcutVerificationFailure;
    bool disagreed = false;
    for (int attempt = 0;; ++attempt) {
        a.stopIfCancelled();
        if (!a.candidate || !a.context) {
            co_return PasteOutcome::unverified(F::unavailable);
        }
        const O observation = co_await runBlocking(blocking_, [&a] {
            const O seen = a.observePaste();
            // Our text in place, but an object or a link of the element gone with the paste.
            return seen == O::verified && !a.objectsKept() ? O::conflicting : seen;
        });
        a.stopIfCancelled();
        const bool last = attempt + 1 >= timings_.pasteVerificationAttempts;
        switch (observation) {
        case O::verified:
            co_return PasteOutcome::of(Kind::pasteShortcutSent);
        case O::conflicting:
            if (disagreed || last) {
                co_return PasteOutcome::unverified(F::conflicting);
            }
            disagreed = true;
            break;
        case O::unchanged:
        case O::unavailable:
            disagreed = false;
            if (last) {
                co_return PasteOutcome::unverified(observation == O::unchanged ? F::unchanged
                                                                               : F::unavailable);
            }
            break;
        }
        co_await sleepFor(delaySeconds(timings_.pasteVerificationInterval));
    }
}

// --- undo -----------------------------------------------------------------------------------

Task<bool> PasteController::undo(std::optional<RunningApplication> target) {
    const bool ready = co_await runBlocking(blocking_, [this, &target] {
        const bool ok = ports_.accessibility.isTrusted(false) && target &&
                        !ports_.workspace.isTerminated(target->pid);
        if (ok) {
            activate(target->pid);
        }
        return ok;
    });
    bool posted = false;
    if (ready) {
        co_await sleepFor(delaySeconds(timings_.settleDelay));
        const bool trusted = co_await runBlocking(
            blocking_, [this] { return ports_.accessibility.isTrusted(false); });
        if (trusted) {
            Task<bool> waiting =
                waitForFront(*target, main_.now() + delaySeconds(timings_.frontmostDeadline),
                             nullptr, std::nullopt, true);
            if (co_await std::move(waiting)) {
                posted =
                    co_await runBlocking(blocking_, [this] { return postChord(virtual_key::z); });
            }
        }
    }
    // Always answered as new work on the main thread.
    ResumeAsNewWork answer{main_};
    co_await answer;
    co_return posted;
}

// --- the callers' ways in -------------------------------------------------------------------

namespace {

template <class T> Task<void> report(Task<T> work, std::function<void(T)> completion) {
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(work));
    } catch (const CancellationError&) {
        co_return; // a cancelled paste or wait answers nothing
    }
    completion(std::move(*value));
}

} // namespace

void PasteController::copyAndPaste(PasteRequest request,
                                   std::function<void(PasteOutcome)> completion) {
    spawn(main_, report(paste(std::move(request)), std::move(completion)));
}

void PasteController::sendUndo(std::optional<RunningApplication> target,
                               std::function<void(bool)> completion) {
    spawn(main_, report(undo(std::move(target)), std::move(completion)));
}

void PasteController::waitUntilFrontmost(RunningApplication target, Executor::TimePoint deadline,
                                         std::shared_ptr<PasteCancellationToken> token,
                                         std::optional<std::set<pid_t>> permittedProcessIDs,
                                         bool reactivateWhileWaiting,
                                         std::function<void(bool)> completion) {
    spawn(main_, report(waitForFront(std::move(target), deadline, std::move(token),
                                     std::move(permittedProcessIDs), reactivateWhileWaiting),
                        std::move(completion)));
}

// --- the controller -------------------------------------------------------------------------

PasteController::PasteController(Ports ports, MainThread& main, Executor& blocking,
                                 PasteTimings timings)
    : ports_(ports), main_(main), blocking_(blocking), timings_(timings) {}

PasteController::~PasteController() = default;

void PasteController::postAfter(double delay, Executor::Work work) {
    main_.postAfter(delaySeconds(delay), std::move(work));
}

void PasteController::activate(pid_t pid) {
    ports_.workspace.activate(pid);
    // Answers false on desktops whose accessibility cannot raise windows; the workspace did.
    ports_.accessibility.setApplicationFrontmost(pid);
}

std::optional<pid_t> PasteController::frontmostPid() {
    const auto front = ports_.workspace.frontmostApplication();
    return front ? std::optional<pid_t>(front->pid) : std::nullopt;
}

bool PasteController::postChord(std::uint32_t keyCode) {
    const auto events = ports_.keys.makeChord({keyCode, KeyModifier::control});
    return events && ports_.keys.post(*events);
}

void PasteController::writeSnapshot(Pasteboard& clipboard,
                                    const std::vector<PasteboardItem>& snapshot) {
    clipboard.clear();
    std::vector<PasteboardItem> items;
    for (const auto& item : snapshot) {
        if (!item.representations.empty()) {
            items.push_back(item);
        }
    }
    if (!items.empty()) {
        clipboard.writeItems(items);
    }
}

std::optional<std::uint64_t> PasteController::replaceClipboard(const std::string& text) {
    std::lock_guard lock(restoresMutex_);
    Pasteboard& clipboard = ports_.clipboard;
    const auto current = clipboard.changeCount();
    std::vector<PasteboardItem> snapshot;
    bool tookOver = false;
    for (auto it = pendingRestores_.begin(); it != pendingRestores_.end(); ++it) {
        if (it->second.expectedChangeCount == current) {
            // An earlier paste's text is still there: what it saved is the user's clipboard.
            snapshot = std::move(it->second.snapshot);
            pendingRestores_.erase(it);
            tookOver = true;
            break;
        }
    }
    if (!tookOver) {
        snapshot = clipboard.items();
    }
    clipboard.clear();
    if (!clipboard.setString(text)) {
        writeSnapshot(clipboard, snapshot);
        forget(snapshot);
        return std::nullopt;
    }
    const std::uint64_t id = nextRestoreId_++;
    pendingRestores_[id] = PendingRestore{std::move(snapshot), clipboard.changeCount()};
    return id;
}

void PasteController::restoreClipboard(std::uint64_t id) {
    std::lock_guard lock(restoresMutex_);
    auto it = pendingRestores_.find(id);
    if (it == pendingRestores_.end()) {
        return; // a later paste took it over, or it was put back already
    }
    if (ports_.clipboard.changeCount() == it->second.expectedChangeCount) {
        writeSnapshot(ports_.clipboard, it->second.snapshot);
    }
    forget(it->second.snapshot);
    pendingRestores_.erase(it);
}

void PasteController::abandonClipboard(std::uint64_t id) {
    std::lock_guard lock(restoresMutex_);
    auto it = pendingRestores_.find(id);
    if (it != pendingRestores_.end()) {
        forget(it->second.snapshot);
        pendingRestores_.erase(it);
    }
}

void PasteController::scheduleClipboardRestore(std::uint64_t id) {
    postAfter(timings_.clipboardRestoreDelay,
              [this, id] { blocking_.post([this, id] { restoreClipboard(id); }); });
}

void PasteController::flushPendingClipboardRestores() {
    std::lock_guard lock(restoresMutex_);
    const auto current = ports_.clipboard.changeCount();
    for (auto& [id, pending] : pendingRestores_) {
        if (pending.expectedChangeCount == current) {
            writeSnapshot(ports_.clipboard, pending.snapshot);
            break; // the clipboard holds one paste's text at most
        }
    }
    for (auto& [id, pending] : pendingRestores_) {
        forget(pending.snapshot);
    }
    pendingRestores_.clear();
}

std::size_t PasteController::pendingClipboardRestoreCount() const {
    std::lock_guard lock(restoresMutex_);
    return pendingRestores_.size();
}

} // namespace murla
