#pragma once

// A gate made for one target application: resolves a ready export request into the capture
// options the selection read will use. It activates the target, posts keys and reads a
// pasteboard, all synchronously: call it on the blocking executor, never on the main thread.

#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/export/FocusedSelectionExportCopyCommandPlan.hpp"

#include <functional>

namespace murla {

struct FocusedSelectionExportLiveCaptureOptionsGate {
    std::function<SelectionCaptureOptions(const FocusedSelectionExportCopyCommandPipelineRequest&)>
        resolveReadyFocusedSelectionExport;
};

} // namespace murla
