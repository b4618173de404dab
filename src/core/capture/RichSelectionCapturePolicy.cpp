/*
 * Decides what a capture may do by combining the policy's mode with the requested operation. The
 * decision method holds all the rules and builds its answers through the two factories, allowed
 * and denied; the list of granted operations is found by asking it about each operation in turn,
 * so the two cannot disagree.
 */
#include "core/capture/RichSelectionCapturePolicy.hpp"

namespace murla {

using CaptureOperation = RichSelectionCaptureOperation;
using CaptureMode = RichSelectionCaptureMode;
using CaptureDenialReason = RichSelectionCaptureDenialReason;

RichSelectionCaptureDecision::RichSelectionCaptureDecision(
    CaptureOperation op, bool allowed, std::optional<CaptureDenialReason> reason)
    : operation(op), isAllowed(allowed), denialReason(allowed ? std::nullopt : reason) {}

RichSelectionCaptureDecision RichSelectionCaptureDecision::allowed(CaptureOperation operation) {
    return {operation, true, std::nullopt};
}

RichSelectionCaptureDecision RichSelectionCaptureDecision::denied(CaptureOperation operation,
                                                                  CaptureDenialReason reason) {
    return {operation, false, reason};
}

RichSelectionCaptureDecision
RichSelectionCapturePolicy::decision(CaptureOperation operation) const {
    switch (operation) {
    // Refused in plain text mode alone, so a mode added later would be granted the inventory
    // unless this test changes. The payload read below works the other way round and is granted in
    // a single mode.
    case CaptureOperation::pasteboardFlavorInventory:
        return mode == CaptureMode::plainTextOnly
                   ? RichSelectionCaptureDecision::denied(operation,
                                                          CaptureDenialReason::plainTextOnly)
                   : RichSelectionCaptureDecision::allowed(operation);
    case CaptureOperation::richPayloadRead:
        return mode == CaptureMode::richPayloadRead
                   ? RichSelectionCaptureDecision::allowed(operation)
                   : RichSelectionCaptureDecision::denied(
                         operation, CaptureDenialReason::richPayloadReadForbidden);
    case CaptureOperation::clipboardMutation:
        // Leaves the switch for the denial at the end, which no mode can avoid and which also
        // answers for a value outside the enumerators.
        break;
    }
    return RichSelectionCaptureDecision::denied(operation,
                                                CaptureDenialReason::clipboardMutationForbidden);
}

std::vector<CaptureOperation> RichSelectionCapturePolicy::allowedOperations() const {
    std::vector<CaptureOperation> granted;
    for (const auto operation : allCases<CaptureOperation>()) {
        // Plain text mode yields an empty list, metadata mode the flavour inventory, and payload
        // mode the inventory followed by the payload read.
        if (allows(operation)) {
            granted.push_back(operation);
        }
    }
    return granted;
}

} // namespace murla
