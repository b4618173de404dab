#pragma once

// What one export session concludes from the private pasteboard: whether its content may stand
// for the selection's flavours, and the capture options that say so.

#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

enum class FocusedSelectionExportProbeDenialReason {
    explicitAuthorizationRequired,
    metadataOnlyPolicyRequired,
    pasteboardChangeRequired,
};

struct FocusedSelectionExportProbePlan {
    FocusedSelectionExportProbeAuthorization authorization =
        FocusedSelectionExportProbeAuthorization::notAuthorized;
    RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;
    SelectionPasteboardFlavorSource pasteboardFlavorSource;
    std::optional<SelectionCaptureOptions> captureOptions;
    std::optional<FocusedSelectionExportProbeDenialReason> denialReason;

    // A plan that exports nothing, for the reason given.
    static FocusedSelectionExportProbePlan
    denied(FocusedSelectionExportProbeAuthorization authorization,
           RichSelectionCapturePolicy richCapturePolicy,
           FocusedSelectionExportProbeDenialReason reason);

    bool operator==(const FocusedSelectionExportProbePlan&) const = default;
};

struct FocusedSelectionExportProbePlanner {
    // Authorised and metadata-only: the exported identifiers, as the pasteboard reported them,
    // become the flavour source of metadata-only capture options.
    static FocusedSelectionExportProbePlan
    plan(FocusedSelectionExportProbeAuthorization authorization,
         RichSelectionCapturePolicy richCapturePolicy,
         std::vector<std::vector<std::string>> exportedItemTypeIdentifiers);
};

} // namespace murla
