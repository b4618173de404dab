#include "core/capture/RichSelectionCapturePolicy.hpp"

namespace murla {

using Operation = RichSelectionCaptureOperation;
using Mode = RichSelectionCaptureMode;
using Reason = RichSelectionCaptureDenialReason;

RichSelectionCaptureDecision::RichSelectionCaptureDecision(Operation op, bool allowed,
                                                           std::optional<Reason> reason)
    : operation(op), isAllowed(allowed), denialReason(allowed ? std::nullopt : reason) {}

RichSelectionCaptureDecision RichSelectionCaptureDecision::allowed(Operation operation) {
    return {operation, true, std::nullopt};
}

RichSelectionCaptureDecision RichSelectionCaptureDecision::denied(Operation operation,
                                                                  Reason reason) {
    return {operation, false, reason};
}

RichSelectionCaptureDecision RichSelectionCapturePolicy::decision(Operation operation) const {
    switch (operation) {
    case Operation::pasteboardFlavorInventory:
        return mode == Mode::plainTextOnly
                   ? RichSelectionCaptureDecision::denied(operation, Reason::plainTextOnly)
                   : RichSelectionCaptureDecision::allowed(operation);
    case Operation::richPayloadRead:
        return mode == Mode::richPayloadRead ? RichSelectionCaptureDecision::allowed(operation)
                                             : RichSelectionCaptureDecision::denied(
                                                   operation, Reason::richPayloadReadForbidden);
    case Operation::clipboardMutation:
        break;
    }
    return RichSelectionCaptureDecision::denied(operation, Reason::clipboardMutationForbidden);
}

std::vector<Operation> RichSelectionCapturePolicy::allowedOperations() const {
    std::vector<Operation> granted;
    for (const auto operation : allCases<Operation>()) {
        if (allows(operation)) {
            granted.push_back(operation);
        }
    }
    return granted;
}

} // namespace murla
