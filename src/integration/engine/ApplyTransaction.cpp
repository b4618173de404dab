/*
 * Carries one planned edit through claim, gates, commit, proof and, if needed, undo. Each gate
 * that fails before the commit ends the run as refused. Once the commit has been called, only its
 * own evidence that nothing was changed still gives that verdict; otherwise a fresh read of the
 * target must match the plan. Failing that, the undo is tried and judged by another read, and
 * whatever stays unproved ends as indeterminate.
 */
#include "integration/engine/ApplyTransaction.hpp"

namespace murla {

namespace {

using Phase = ApplyTransactionPhase;
using Code = IntegrationDiagnosticCode;

// One of the caller's operations; nothing when it threw.
template <class Operation, class... Args>
auto attempt(const Operation& operation, Args&&... args)
    -> std::optional<decltype(operation(std::forward<Args>(args)...))> {
    // An empty std::function throws when called, so a missing reacquire or commit counts as one
    // that threw.
    try {
        return operation(std::forward<Args>(args)...);
    } catch (...) {
        // The branch is all that an operation's error decides; the result does not carry it.
        return std::nullopt;
    }
}

} // namespace

bool ApplyTransactionLedger::claim(const Uuid& transactionID) {
    const std::lock_guard lock(mutex_);
    // The lookup and the insert are one step under the lock, so of two threads bringing the same
    // id just one gets true.
    return claimed_.insert(transactionID).second;
}

ApplyTransactionResult ApplyTransactionRunner::run(const ApplyTransactionPlan& plan, Timestamp now,
                                                   const ApplyReacquire& reacquire,
                                                   const ApplyCommit& commit,
                                                   const ApplyRollback& rollback) const {
    const auto result = [&](Phase phase, std::optional<Code> code,
                            ApplyRollbackEvidence evidence = {}) {
        return ApplyTransactionResult{plan.id, phase, code, evidence};
    };
    const auto refused = [&](Code code) { return result(Phase::refused, code); };

    // The claim comes first, so every run consumes its id whatever its outcome.
    if (!ledger_->claim(plan.id)) {
        return refused(Code::selectionChanged);
    }
    if (!allowsAutomaticApply(plan.supportLevel) || plan.strategy == MutationStrategyID::copyOnly) {
        return refused(Code::mutationNotVerifiable);
    }
    // The deadline itself is already too late: with a deadline of 100, 99 passes and 100 is
    // refused.
    if (!(now < plan.deadline)) {
        return refused(Code::sessionExpired);
    }
    const auto before = attempt(reacquire);
    if (!before) {
        return refused(Code::targetUnavailable);
    }
    if (!before->accessibilityTrusted) {
        return refused(Code::accessibilityUnavailable);
    }
    if (!before->sensitiveContentAllowed) {
        return refused(Code::sensitiveSurface);
    }
    // The plan was made from an earlier state, so target, anchor and text must all still match it
    // before the commit may run.
    if (before->target != plan.sourceTarget || before->anchor != plan.sourceAnchor ||
        before->selectedText != plan.sourceText) {
        return refused(Code::selectionChanged);
    }
    // Taken before the commit, because the undo is later measured against the document as it was
    // found here, which can no longer be read once the edit is in.
    const RichStructuralInvariant baseline = before->document.structuralInvariant();

    // A commit that throws may still have changed the host, so it falls through to the undo
    // instead of being refused.
    if (const auto evidence = attempt(commit, plan.strategy)) {
        if (!evidence->mutationMayHaveOccurred) {
            return refused(Code::mutationTimedOut);
        }
        if (const auto after = attempt(reacquire)) {
            if (after->target == plan.sourceTarget &&
                after->selectedText == plan.expectedDocument.plainText() &&
                plan.expectedDocument.structuralInvariant().validate(after->document, false)) {
                return result(Phase::succeeded, std::nullopt);
            }
        }
    }

    // The commit threw, or its read-back did not prove the edit.
    if (!plan.rollbackPrepared || !rollback) {
        return result(Phase::indeterminate, Code::verificationFailed);
    }
    const ApplyRollbackEvidence unverified{true, false};
    const auto beforeUndo = attempt(reacquire);
    if (!beforeUndo) {
        return result(Phase::indeterminate, Code::rollbackFailed, unverified);
    }
    // The undo acts on whatever is there now, so it is not called once the target differs from the
    // plan's.
    if (beforeUndo->target != plan.sourceTarget) {
        return result(Phase::indeterminate, Code::targetChanged);
    }
    const auto undone = attempt(rollback);
    if (!undone) {
        return result(Phase::indeterminate, Code::rollbackFailed, unverified);
    }
    if (!undone->attempted) {
        return result(Phase::indeterminate, Code::rollbackFailed, *undone);
    }
    const auto afterUndo = attempt(reacquire);
    if (!afterUndo) {
        return result(Phase::indeterminate, Code::rollbackFailed, unverified);
    }
    // The operation's own word is not enough: target, text and structure must also read as before
    // the edit. The diagnostic stays verificationFailed even then, since the edit itself was not
    // proved.
    if (undone->verified && afterUndo->target == plan.sourceTarget &&
        afterUndo->selectedText == plan.sourceText &&
        baseline.validate(afterUndo->document, false)) {
        return result(Phase::rolledBack, Code::verificationFailed, {true, true});
    }
    return result(Phase::indeterminate, Code::rollbackFailed, unverified);
}

} // namespace murla
