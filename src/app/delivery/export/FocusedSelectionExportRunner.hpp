#pragma once

// One export session on a pasteboard: snapshot, the target's Copy command, snapshot again, the
// probe plan, and — only when the pasteboard changed and the plan holds options — the pasteboard
// put back to its earlier shape. Synchronous on the caller's thread.

#include "app/delivery/export/FocusedSelectionExportPasteboardAdapter.hpp"
#include "core/delivery/export/FocusedSelectionExportPasteboardSnapshot.hpp"
#include "core/delivery/export/FocusedSelectionExportSessionResult.hpp"

#include <functional>

namespace murla {

using FocusedSelectionExportSessionHandler =
    std::function<void(const FocusedSelectionExportSessionResult&)>;

struct FocusedSelectionExportRunner {
    std::function<FocusedSelectionExportPasteboardSnapshot()> snapshot;
    // Runs the Copy command; throws when it was not sent.
    std::function<void()> exportSelection;
    std::function<void()> restore;

    // Rethrows what the export throws (no restore then). The handler sees every result.
    FocusedSelectionExportSessionResult
    run(FocusedSelectionExportProbeAuthorization authorization,
        RichSelectionCapturePolicy richCapturePolicy,
        const FocusedSelectionExportSessionHandler& handleSession = {}) const;
};

// The runner over one adapter's pasteboard. The export operation first keeps the pasteboard's
// shape as this run's backup; the restore rebuilds that shape.
struct FocusedSelectionExportPasteboardRunnerBridge {
    FocusedSelectionExportPasteboardAdapter adapter;
    std::function<void()> exportFocusedSelection;

    FocusedSelectionExportSessionResult
    run(FocusedSelectionExportProbeAuthorization authorization,
        RichSelectionCapturePolicy richCapturePolicy,
        const FocusedSelectionExportSessionHandler& handleSession = {}) const;
};

} // namespace murla
