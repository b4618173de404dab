#pragma once

// Sends the target's Copy command: brings the target forward, checks at once that it is in
// front, and sends the key events. Answers whether the command was sent; nothing here is shown
// or logged. Synchronous, without any wait between the steps: activation, the frontmost check
// and the key events are blocking port calls, so run it on the blocking executor.

#include "app/delivery/export/FocusedSelectionExportCopyCommandEventSender.hpp"
#include "core/delivery/export/FocusedSelectionExportCopyCommandPlan.hpp"

#include <exception>
#include <functional>
#include <optional>

namespace murla {

struct FocusedSelectionExportCopyCommandActivationOutcome {
    enum class Kind { denied, activationFailed, targetNotFrontmost, senderFailed, sent };

    Kind kind = Kind::sent;
    std::optional<FocusedSelectionExportCopyCommandDenialReason> denialReason; // denied only
    std::optional<FocusedSelectionExportCopyCommandSenderFailureReason>
        senderFailure; // senderFailed only

    static FocusedSelectionExportCopyCommandActivationOutcome
    denied(FocusedSelectionExportCopyCommandDenialReason reason) {
        return {Kind::denied, reason, std::nullopt};
    }
    static FocusedSelectionExportCopyCommandActivationOutcome
    senderFailed(FocusedSelectionExportCopyCommandSenderFailureReason reason) {
        return {Kind::senderFailed, std::nullopt, reason};
    }
    static FocusedSelectionExportCopyCommandActivationOutcome of(Kind kind) {
        return {kind, std::nullopt, std::nullopt};
    }

    bool operator==(const FocusedSelectionExportCopyCommandActivationOutcome&) const = default;
};

// Thrown by the runner when sending the keys threw.
class FocusedSelectionExportCopyCommandActivationBoundaryError : public std::exception {
public:
    enum class Case { commandThrew };

    explicit FocusedSelectionExportCopyCommandActivationBoundaryError(Case errorCase)
        : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "copy command threw"; }

private:
    Case case_;
};

struct FocusedSelectionExportCopyCommandRunner {
    // True when sent; false when not; throws when sending the keys threw.
    std::function<bool()> sendCopyCommand;
};

struct FocusedSelectionExportCopyCommandActivationBoundary {
    // True when the activation was asked for; an error counts as a failed activation.
    std::function<bool()> activateTarget;
    std::function<bool()> isTargetFrontmost;
    FocusedSelectionExportCopyCommandSender sender;

    // Never throws.
    FocusedSelectionExportCopyCommandActivationOutcome
    run(const FocusedSelectionExportCopyCommandPlan& plan) const;

    // Runs the boundary with a plan that meets every condition: the export pipeline has
    // required all of them of the real request before it calls this.
    FocusedSelectionExportCopyCommandRunner copyCommandRunner() const;
};

} // namespace murla
