/*
 * Runs the copy command as a chain of gates: plan denial, activation, frontmost check, send. The
 * first gate that fails decides the outcome and the later ones do not run. The runner built from a
 * boundary folds that outcome into a bool, or an exception when the sender threw.
 */
#include "app/delivery/export/FocusedSelectionExportCopyCommandActivationBoundary.hpp"

namespace murla {

FocusedSelectionExportCopyCommandActivationOutcome
FocusedSelectionExportCopyCommandActivationBoundary::run(
    const FocusedSelectionExportCopyCommandPlan& plan) const {
    using Outcome = FocusedSelectionExportCopyCommandActivationOutcome;
    using Reason = FocusedSelectionExportCopyCommandSenderFailureReason;
    if (plan.denialReason) {
        return Outcome::denied(*plan.denialReason);
    }
    bool activated = false;
    try {
        activated = activateTarget();
    } catch (...) {
        activated = false;
    }
    if (!activated) {
        return Outcome::of(Outcome::Kind::activationFailed);
    }
    // Checked after activation and right before the keys: with another application in front, the
    // keys could copy from that one instead.
    if (!isTargetFrontmost()) {
        return Outcome::of(Outcome::Kind::targetNotFrontmost);
    }
    FocusedSelectionExportCopyCommandSenderOutcome sent;
    try {
        sent = sender.send();
    } catch (...) {
        return Outcome::senderFailed(Reason::commandThrew);
    }
    if (sent.isSent()) {
        return Outcome::of(Outcome::Kind::sent);
    }
    // isSent() is false exactly when failure holds a value, so this dereference is valid.
    return Outcome::senderFailed(*sent.failure);
}

FocusedSelectionExportCopyCommandRunner
FocusedSelectionExportCopyCommandActivationBoundary::copyCommandRunner() const {
    // The closure holds a copy of the boundary, so the runner can outlive the object it was made
    // from.
    return {[boundary = *this] {
        using Outcome = FocusedSelectionExportCopyCommandActivationOutcome;
        const auto plan = FocusedSelectionExportCopyCommandPlan::make(
            FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget,
            RichSelectionCapturePolicy::metadataOnly, true,
            {.hasTargetApp = true, .isTargetAppTerminated = false});
        const auto outcome = boundary.run(plan);
        if (outcome.kind == Outcome::Kind::sent) {
            return true;
        }
        // Only commandThrew becomes an exception; targetNotFrontmost, for example, or a sender's
        // commandFailed falls through to false.
        if (outcome.kind == Outcome::Kind::senderFailed &&
            outcome.senderFailure ==
                FocusedSelectionExportCopyCommandSenderFailureReason::commandThrew) {
            throw FocusedSelectionExportCopyCommandActivationBoundaryError(
                FocusedSelectionExportCopyCommandActivationBoundaryError::Case::commandThrew);
        }
        return false;
    }};
}

} // namespace murla
