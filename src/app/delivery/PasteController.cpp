#include "app/delivery/PasteController.hpp"

#include "app/delivery/SelectionRestoreReadiness.hpp"
#include "base/async/Completion.hpp"
#include "core/delivery/PasteActivationFocusPolicy.hpp"
#include "core/delivery/SelectionValueReplacementTargetPolicy.hpp"

#include <chrono>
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

// --- waiting for the front ----------------------------------------------------------------

class PasteController::FrontmostWait : public std::enable_shared_from_this<FrontmostWait> {
public:
    enum class Answer { frontmost, refused, again };

    FrontmostWait(PasteController& controller, RunningApplication target,
                  Executor::TimePoint deadline, std::shared_ptr<PasteCancellationToken> token,
                  std::optional<std::set<pid_t>> permitted, bool reactivate,
                  std::function<void(bool)> completion)
        : controller_(controller), target_(std::move(target)), deadline_(deadline),
          token_(std::move(token)), permitted_(std::move(permitted)), reactivate_(reactivate),
          completion_(std::move(completion)) {}

    void step() {
        if (cancelled()) {
            return;
        }
        auto self = shared_from_this();
        controller_.blocking_.post([self] {
            const Answer answer = self->look();
            self->controller_.main_.post([self, answer] {
                if (self->cancelled()) {
                    return;
                }
                if (answer == Answer::again) {
                    self->controller_.postAfter(self->controller_.timings_.frontmostPollInterval,
                                                [self] { self->step(); });
                } else {
                    self->completion_(answer == Answer::frontmost);
                }
            });
        });
    }

private:
    bool cancelled() const { return token_ && token_->isCancelled(); }

    // Blocking.
    Answer look() {
        if (controller_.ports_.workspace.isTerminated(target_.pid)) {
            return Answer::refused;
        }
        const auto front = controller_.frontmostPid();
        if (!PasteActivationFocusPolicy::allowsContinuation(front, permitted_)) {
            return Answer::refused;
        }
        if (front == target_.pid) {
            return Answer::frontmost;
        }
        if (controller_.main_.now() >= deadline_) {
            return Answer::refused;
        }
        if (reactivate_ && !cancelled()) {
            controller_.activate(target_.pid);
        }
        return Answer::again;
    }

    PasteController& controller_;
    RunningApplication target_;
    Executor::TimePoint deadline_;
    std::shared_ptr<PasteCancellationToken> token_;
    std::optional<std::set<pid_t>> permitted_;
    bool reactivate_;
    std::function<void(bool)> completion_;
};

// --- one paste ------------------------------------------------------------------------------

class PasteController::Paste : public std::enable_shared_from_this<Paste> {
public:
    Paste(PasteController& controller, PasteRequest request,
          std::function<void(PasteOutcome)> completion)
        : c_(controller), r_(std::move(request)), completion_(std::move(completion)),
          context_(r_.selectionContext) {}

    // A. Entry.
    void start() {
        if (cancelled()) {
            return;
        }
        onBlocking(
            [](Paste& p) -> std::optional<Reason> {
                if (!p.trusted()) {
                    return Reason::accessibilityUnavailable;
                }
                if (!p.r_.target || p.terminated()) {
                    return Reason::targetUnavailable;
                }
                if (!PasteActivationFocusPolicy::allowsContinuation(
                        p.c_.frontmostPid(), p.r_.permittedActivationProcessIDs)) {
                    return Reason::targetFocusLost;
                }
                p.c_.activate(p.r_.target->pid);
                return std::nullopt;
            },
            [](Paste& p, std::optional<Reason> reason) {
                if (p.cancelled()) {
                    return;
                }
                if (reason) {
                    p.fail(*reason);
                    return;
                }
                p.after(p.c_.timings_.settleDelay, [](Paste& q) { q.waitForFront(); });
            });
    }

private:
    // What a blocking part of a step found.
    struct Step {
        enum class Next {
            stop,          // cancelled meanwhile
            fail,          // `reason`
            shortcut,      // go to K
            restoreFirst,  // go to S
            replaced,      // the value replacement is confirmed
            indeterminate, // observe `pending`
            written,       // the clipboard holds our text
            posted,        // the shortcut was posted
        };
        Next next = Next::stop;
        std::optional<Reason> reason;
        std::optional<SelectionApplyContext::PendingValueReplacement> pending;

        static Step failed(Reason reason) { return {Next::fail, reason, std::nullopt}; }
        static Step to(Next next) { return {next, std::nullopt, std::nullopt}; }
    };

    bool cancelled() const { return r_.cancellationToken && r_.cancellationToken->isCancelled(); }

    // --- port reads, on the blocking executor -----------------------------------------------
    DeliveryPorts ports() { return {c_.ports_.accessibility, c_.ports_.workspace}; }
    bool trusted() { return c_.ports_.accessibility.isTrusted(false); }
    bool terminated() { return c_.ports_.workspace.isTerminated(r_.target->pid); }
    bool frontmost() { return c_.frontmostPid() == r_.target->pid; }
    std::optional<Reason> validate() {
        return r_.validateImmediatelyBeforeMutation ? r_.validateImmediatelyBeforeMutation()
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
        return context_ && context_->verifyRestoredSelection(ports(), r_.target);
    }

    // --- plumbing -----------------------------------------------------------------------------
    template <class Work, class Then> void onBlocking(Work work, Then then) {
        auto self = shared_from_this();
        c_.blocking_.post([self, work = std::move(work), then = std::move(then)]() mutable {
            auto result = work(*self);
            self->c_.main_.post(
                [self, result = std::move(result), then = std::move(then)]() mutable {
                    then(*self, std::move(result));
                });
        });
    }

    template <class Next> void after(double delay, Next next) {
        auto self = shared_from_this();
        c_.postAfter(delay, [self, next = std::move(next)]() mutable { next(*self); });
    }

    void finish(PasteOutcome outcome) {
        auto self = shared_from_this();
        c_.main_.post([self, outcome] {
            if (self->finished_ || self->cancelled()) {
                return;
            }
            self->finished_ = true;
            self->completion_(outcome);
        });
    }

    void fail(Reason reason) {
        if (restoreId_) {
            failAfterClipboardWrite(reason);
        } else {
            failBeforeClipboardWrite(reason);
        }
    }

    // F1.
    void failBeforeClipboardWrite(Reason reason) {
        if (cancelled()) {
            return;
        }
        if (!r_.allowCopyFallback) {
            finish(PasteOutcome::unavailable(reason));
            return;
        }
        onBlocking(
            [](Paste& p) {
                p.c_.ports_.clipboard.clear();
                return p.c_.ports_.clipboard.setString(p.r_.text);
            },
            [reason](Paste& p, bool copied) {
                // A copy that did not take is no fallback: say what went wrong instead.
                p.finish(copied ? PasteOutcome::of(Kind::copiedFallback)
                                : PasteOutcome::unavailable(reason));
            });
    }

    // F2.
    void failAfterClipboardWrite(Reason reason) {
        const auto id = *restoreId_;
        if (!cancelled() && r_.allowCopyFallback) {
            c_.abandonClipboard(id);
            finish(PasteOutcome::of(Kind::copiedFallback));
            return;
        }
        onBlocking(
            [id](Paste& p) {
                p.c_.restoreClipboard(id);
                return 0;
            },
            [reason](Paste& p, int) {
                if (!p.cancelled()) {
                    p.finish(PasteOutcome::unavailable(reason));
                }
            });
    }

    // B.
    void waitForFront() {
        if (cancelled()) {
            return;
        }
        onBlocking([](Paste& p) { return p.trusted(); },
                   [](Paste& p, bool trusted) {
                       if (p.cancelled()) {
                           return;
                       }
                       if (!trusted) {
                           p.fail(Reason::accessibilityUnavailable);
                           return;
                       }
                       auto self = p.shared_from_this();
                       const auto deadline =
                           p.c_.main_.now() + delaySeconds(p.c_.timings_.frontmostDeadline);
                       p.c_.waitUntilFrontmost(*p.r_.target, deadline, p.r_.cancellationToken,
                                               p.r_.permittedActivationProcessIDs,
                                               p.r_.reactivateWhileWaiting,
                                               [self](bool front) { self->prepare(front); });
                   });
    }

    // P.
    void prepare(bool front) {
        if (cancelled()) {
            return;
        }
        if (!front) {
            fail(Reason::activationTimedOut);
            return;
        }
        onBlocking([](Paste& p) { return p.prepareWrite(); },
                   [](Paste& p, Step step) { p.dispatch(step); });
    }

    // P3–P9, blocking.
    Step prepareWrite() {
        if (auto reason = validate()) {
            return Step::failed(*reason);
        }
        if (!context_ && r_.destinationOnceInFront) {
            context_ = r_.destinationOnceInFront();
        }
        if (context_) {
            auto resolution = context_->resolvedForApply(ports(), r_.target);
            if (resolution.kind == SelectionApplyContext::Resolution::Kind::failed) {
                return Step::failed(*resolution.reason);
            }
            // Ready or not, the context to go on with; whether a restore is needed is decided
            // by verifying it below.
            context_ = std::move(resolution.context);
        }
        // The caller's check passed at the top of this step and the selection is verified
        // here: both hold for the write that follows at once, and are not asked again.
        if (auto reason = focusValidation(true)) {
            return Step::failed(*reason);
        }
        if (!context_) {
            return r_.requiresSelectionContext ? Step::failed(Reason::selectionContextMissing)
                                               : Step::to(Step::Next::shortcut);
        }
        if (!contextVerifies()) {
            return Step::to(Step::Next::restoreFirst);
        }
        return replaceValue(true);
    }

    // P8–P9 and S2, blocking. `checked`: the caller's check has passed and the selection has
    // been verified in this same step.
    Step replaceValue(bool checked = false) {
        if (!checked) {
            if (auto reason = validate()) {
                return Step::failed(*reason);
            }
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        auto attempt = checked ? context_->replaceVerifiedSelection(ports(), r_.text, r_.target)
                               : context_->replaceSelection(ports(), r_.text, r_.target);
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

    void dispatch(const Step& step) {
        if (cancelled()) {
            if (step.next == Step::Next::posted) {
                // The target may not have fetched our text yet: the restore keeps its delay.
                c_.scheduleClipboardRestore(*restoreId_);
            } else if (restoreId_) {
                // The snapshot goes back at once when our text is still there.
                onBlocking(
                    [id = *restoreId_](Paste& p) {
                        p.c_.restoreClipboard(id);
                        return 0;
                    },
                    [](Paste&, int) {});
            }
            return;
        }
        switch (step.next) {
        case Step::Next::stop:
            return;
        case Step::Next::fail:
            fail(*step.reason);
            return;
        case Step::Next::shortcut:
            prepareShortcut();
            return;
        case Step::Next::restoreFirst:
            restoreSelection();
            return;
        case Step::Next::replaced:
            finish(PasteOutcome::of(Kind::accessibilityValueReplaced));
            return;
        case Step::Next::indeterminate:
            pending_ = step.pending;
            after(c_.timings_.valueConfirmationInterval,
                  [](Paste& p) { p.confirmValueReplacement(0); });
            return;
        case Step::Next::written:
            after(c_.timings_.pasteboardToShortcutDelay, [](Paste& p) { p.postShortcut(); });
            return;
        case Step::Next::posted:
            c_.scheduleClipboardRestore(*restoreId_);
            after(c_.timings_.pasteVerificationInterval,
                  [](Paste& p) { p.confirmPasteShortcut(0); });
            return;
        }
    }

    // S.
    void restoreSelection() {
        onBlocking(
            [](Paste& p) {
                // Asked of the target only where the readiness poll will ask for it.
                if (p.context_->mode != SelectionApplyMode::restorableSelection) {
                    return false;
                }
                const auto& context = *p.context_;
                return p.trusted() &&
                       (!context.targetProcessID ||
                        (p.r_.target->pid == *context.targetProcessID && !p.terminated())) &&
                       (p.contextVerifies() ||
                        context.restoreSelection(p.ports(), context.focusedElement));
            },
            [](Paste& p, bool requested) {
                if (p.cancelled()) {
                    return;
                }
                auto self = p.shared_from_this();
                const SelectionRestoreReadiness readiness{p.c_.timings_.restoreAttempts,
                                                          p.c_.timings_.restorePollInterval};
                readiness.prepare(
                    p.context_->mode, [self] { return self->cancelled(); },
                    [self] { return self->checkFocus_; }, [self] { return self->checkReady_; },
                    [requested] { return requested; },
                    [self](double delay, SelectionRestoreReadiness::Step check) {
                        // Each check's facts are read on the blocking executor first; the check
                        // itself then decides on the main thread.
                        self->after(delay, [check = std::move(check)](Paste& q) {
                            if (q.cancelled()) {
                                return;
                            }
                            q.onBlocking(
                                [](Paste& r) {
                                    r.checkFocus_ = r.focusValidation();
                                    r.checkReady_ = !r.checkFocus_ && r.contextVerifies();
                                    return 0;
                                },
                                [check](Paste&, int) { check(); });
                        });
                    },
                    [self](std::optional<Reason> reason) {
                        if (reason) {
                            self->fail(*reason);
                            return;
                        }
                        self->onBlocking([](Paste& r) { return r.replaceValue(); },
                                         [](Paste& r, Step step) { r.dispatch(step); });
                    });
            });
    }

    // V.
    void confirmValueReplacement(int attempt) {
        if (cancelled()) {
            return;
        }
        onBlocking(
            [](Paste& p) {
                return p.context_->observeValueReplacement(p.ports(), *p.pending_, p.r_.target);
            },
            [attempt](Paste& p, SelectionValueReplacementObservation observation) {
                if (p.cancelled()) {
                    return;
                }
                using O = SelectionValueReplacementObservation;
                if (observation == O::replaced) {
                    p.finish(PasteOutcome::of(Kind::accessibilityValueReplaced));
                } else if (observation != O::conflicting &&
                           attempt + 1 < p.c_.timings_.valueConfirmationAttempts) {
                    p.after(p.c_.timings_.valueConfirmationInterval,
                            [attempt](Paste& q) { q.confirmValueReplacement(attempt + 1); });
                } else {
                    // Never followed by Ctrl+V: the written value may still land.
                    p.finish(PasteOutcome::of(Kind::accessibilityValueReplacementIndeterminate));
                }
            });
    }

    // K.
    void prepareShortcut() {
        onBlocking([](Paste& p) { return p.writeClipboard(); },
                   [](Paste& p, Step step) { p.dispatch(step); });
    }

    // K1–K5, blocking.
    Step writeClipboard() {
        // Terminals read Ctrl+V as a control character: our shortcut cannot paste there.
        if (SelectionValueReplacementTargetPolicy::isTerminal(r_.target->applicationId)) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        keys_ = c_.ports_.keys.makeChord({virtual_key::v, KeyModifier::control});
        if (!keys_) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        if (context_ && !contextVerifies()) {
            return Step::failed(Reason::selectionRestoreFailed);
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        if (auto reason = validate()) {
            return Step::failed(*reason);
        }
        restoreId_ = c_.replaceClipboard(r_.text);
        if (!restoreId_) {
            // Ctrl+V now would paste whatever the clipboard held before.
            return Step::failed(Reason::pasteEventUnavailable);
        }
        return Step::to(Step::Next::written);
    }

    // T.
    void postShortcut() {
        if (cancelled()) {
            dispatch(Step::to(Step::Next::stop));
            return;
        }
        onBlocking([](Paste& p) { return p.sendShortcut(); },
                   [](Paste& p, Step step) { p.dispatch(step); });
    }

    // T2–T7, blocking.
    Step sendShortcut() {
        if (!trusted() || terminated() || !frontmost()) {
            return Step::failed(Reason::targetFocusLost);
        }
        if (context_ && !contextVerifies()) {
            return Step::failed(Reason::selectionVerificationFailed);
        }
        if (auto reason = validate()) {
            return Step::failed(*reason);
        }
        if (cancelled()) {
            return Step::to(Step::Next::stop);
        }
        if (context_) {
            candidate_ = context_->pasteVerificationCandidate(ports(), r_.text, r_.target);
        }
        if (!c_.ports_.keys.post(*keys_)) {
            return Step::failed(Reason::pasteEventUnavailable);
        }
        return Step::to(Step::Next::posted);
    }

    // R.
    void confirmPasteShortcut(int attempt) {
        if (cancelled()) {
            return;
        }
        if (!candidate_ || !context_) {
            finish(PasteOutcome::unverified(PasteShortcutVerificationFailure::unavailable));
            return;
        }
        onBlocking(
            [](Paste& p) {
                if (!p.trusted() || p.terminated() || !p.frontmost()) {
                    return SelectionPasteVerificationObservation::unavailable;
                }
                return p.context_->observePasteVerification(p.ports(), *p.candidate_, p.r_.target);
            },
            [attempt](Paste& p, SelectionPasteVerificationObservation observation) {
                if (p.cancelled()) {
                    return;
                }
                using O = SelectionPasteVerificationObservation;
                using F = PasteShortcutVerificationFailure;
                switch (observation) {
                case O::verified:
                    p.finish(PasteOutcome::of(Kind::pasteShortcutSent));
                    return;
                case O::conflicting:
                    p.finish(PasteOutcome::unverified(F::conflicting));
                    return;
                case O::unchanged:
                case O::unavailable:
                    break;
                }
                if (attempt + 1 < p.c_.timings_.pasteVerificationAttempts) {
                    p.after(p.c_.timings_.pasteVerificationInterval,
                            [attempt](Paste& q) { q.confirmPasteShortcut(attempt + 1); });
                } else {
                    p.finish(PasteOutcome::unverified(
                        observation == O::unchanged ? F::unchanged : F::unavailable));
                }
            });
    }

    PasteController& c_;
    PasteRequest r_;
    std::function<void(PasteOutcome)> completion_;
    bool finished_ = false;
    // The context in use: the captured one, or one rebuilt on the element now showing it.
    std::optional<SelectionApplyContext> context_;
    std::optional<SelectionApplyContext::PendingValueReplacement> pending_;
    std::optional<SynthesizedKeyEvents> keys_;
    std::optional<std::uint64_t> restoreId_; // set once our text is on the clipboard
    std::optional<SelectionPasteVerificationCandidate> candidate_;
    // The facts of the current restore-readiness check.
    std::optional<Reason> checkFocus_;
    bool checkReady_ = false;
};

// --- undo -----------------------------------------------------------------------------------

class PasteController::Undo : public std::enable_shared_from_this<Undo> {
public:
    Undo(PasteController& controller, std::optional<RunningApplication> target,
         std::function<void(bool)> completion)
        : c_(controller), target_(std::move(target)), completion_(std::move(completion)) {}

    void start() {
        auto self = shared_from_this();
        c_.blocking_.post([self] {
            auto& c = self->c_;
            const bool ok = c.ports_.accessibility.isTrusted(false) && self->target_ &&
                            !c.ports_.workspace.isTerminated(self->target_->pid);
            if (ok) {
                c.activate(self->target_->pid);
            }
            c.main_.post([self, ok] {
                if (!ok) {
                    self->answer(false);
                    return;
                }
                self->c_.postAfter(self->c_.timings_.settleDelay, [self] { self->wait(); });
            });
        });
    }

private:
    void wait() {
        auto self = shared_from_this();
        c_.blocking_.post([self] {
            const bool trusted = self->c_.ports_.accessibility.isTrusted(false);
            self->c_.main_.post([self, trusted] {
                if (!trusted) {
                    self->answer(false);
                    return;
                }
                const auto deadline =
                    self->c_.main_.now() + delaySeconds(self->c_.timings_.frontmostDeadline);
                self->c_.waitUntilFrontmost(*self->target_, deadline, nullptr, std::nullopt, true,
                                            [self](bool front) { self->send(front); });
            });
        });
    }

    void send(bool front) {
        if (!front) {
            answer(false);
            return;
        }
        auto self = shared_from_this();
        c_.blocking_.post([self] {
            const bool posted = self->c_.postChord(virtual_key::z);
            self->c_.main_.post([self, posted] { self->answer(posted); });
        });
    }

    // Always a new work item on the main thread.
    void answer(bool posted) {
        auto self = shared_from_this();
        c_.main_.post([self, posted] { self->completion_(posted); });
    }

    PasteController& c_;
    std::optional<RunningApplication> target_;
    std::function<void(bool)> completion_;
};

// --- a paste awaited -----------------------------------------------------------------------

Task<PasteOutcome> awaitPaste(CopyAndPaste copyAndPaste, PasteRequest request) {
    auto start = [&copyAndPaste, &request](std::function<void(PasteOutcome)> resume) {
        copyAndPaste(std::move(request), std::move(resume));
    };
    co_return co_await awaitCompletion<PasteOutcome>(start);
}

// --- the controller -------------------------------------------------------------------------

PasteController::PasteController(Ports ports, MainThread& main, Executor& blocking,
                                 PasteTimings timings)
    : ports_(ports), main_(main), blocking_(blocking), timings_(timings) {}

PasteController::~PasteController() = default;

void PasteController::copyAndPaste(PasteRequest request,
                                   std::function<void(PasteOutcome)> completion) {
    std::make_shared<Paste>(*this, std::move(request), std::move(completion))->start();
}

void PasteController::sendUndo(std::optional<RunningApplication> target,
                               std::function<void(bool)> completion) {
    std::make_shared<Undo>(*this, std::move(target), std::move(completion))->start();
}

void PasteController::waitUntilFrontmost(RunningApplication target, Executor::TimePoint deadline,
                                         std::shared_ptr<PasteCancellationToken> token,
                                         std::optional<std::set<pid_t>> permittedProcessIDs,
                                         bool reactivateWhileWaiting,
                                         std::function<void(bool)> completion) {
    std::make_shared<FrontmostWait>(*this, std::move(target), deadline, std::move(token),
                                    std::move(permittedProcessIDs), reactivateWhileWaiting,
                                    std::move(completion))
        ->step();
}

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
