#pragma once

// From an export session to capture options: the session runs through its bridge, and only
// metadata-only options that came from this export's own pasteboard are accepted.

#include "app/delivery/export/FocusedSelectionExportRunner.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"

#include <functional>
#include <optional>

namespace murla {

struct FocusedSelectionExportCaptureOptionsPipeline {
    explicit FocusedSelectionExportCaptureOptionsPipeline(
        FocusedSelectionExportPasteboardRunnerBridge bridge);

    // Throws what the bridge's export throws.
    std::function<FocusedSelectionExportSessionResult(FocusedSelectionExportProbeAuthorization,
                                                      RichSelectionCapturePolicy)>
        sessionResult;
};

struct FocusedSelectionExportCaptureOptionsResolver {
    // The plan's options, when the plan has no denial, its options are metadata-only, and their
    // flavour source is a list or a pasteboard that this export filled; none otherwise (test
    // input and the desktop clipboard never stand for a selection).
    static std::optional<SelectionCaptureOptions>
    metadataOnlyOptions(const FocusedSelectionExportSessionResult& result);
};

} // namespace murla
