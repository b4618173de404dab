#pragma once

// What the rewrite controller hands its apply sender when the user accepts a preview: the
// candidate (target, process, name, text), how to find and replace the captured selection, whether
// the paste may end by leaving the text on the clipboard, and the flag through which the
// controller cancels the pending paste (time-out, context change).

#include "app/delivery/PasteController.hpp"
#include "app/delivery/SelectionApplyContext.hpp"
#include "app/review/AcceptedRewritePreviewRecords.hpp"

#include <memory>

namespace murla {

struct AcceptedRewritePreviewApplyRequest {
    AcceptedRewritePreviewReceiptCandidate receiptCandidate;
    SelectionApplyContext selectionContext;
    bool allowCopyFallback = false;
    // Shared with the controller; the sender does nothing once it is cancelled.
    std::shared_ptr<PasteCancellationToken> cancellationToken =
        std::make_shared<PasteCancellationToken>();
};

} // namespace murla
