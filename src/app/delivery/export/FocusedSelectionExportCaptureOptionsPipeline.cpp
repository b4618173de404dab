/*
 * Wraps a bridge's run in a callable and filters what comes back. A caller runs the session
 * through sessionResult, then hands the result to the resolver, which copies the plan's options
 * out or answers none.
 */
#include "app/delivery/export/FocusedSelectionExportCaptureOptionsPipeline.hpp"

namespace murla {

FocusedSelectionExportCaptureOptionsPipeline::FocusedSelectionExportCaptureOptionsPipeline(
    FocusedSelectionExportPasteboardRunnerBridge bridge)
    : sessionResult(
          [bridge = std::move(bridge)](FocusedSelectionExportProbeAuthorization authorization,
                                       RichSelectionCapturePolicy policy) {
              return bridge.run(authorization, policy);
          }) {}

std::optional<SelectionCaptureOptions>
FocusedSelectionExportCaptureOptionsResolver::metadataOnlyOptions(
    const FocusedSelectionExportSessionResult& result) {
    const auto& plan = result.probePlan;
    // A denial wins even over a plan that carries options, and the dereference below is reached
    // only when options are present.
    if (plan.denialReason || !plan.captureOptions) {
        return std::nullopt;
    }
    const auto& options = *plan.captureOptions;
    if (options.richCapturePolicy != RichSelectionCapturePolicy::metadataOnly) {
        return std::nullopt;
    }
    if (options.pasteboardFlavorSource.provenance() !=
        SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport) {
        return std::nullopt; // also refuses the source none, which has no provenance
    }
    return options;
}

} // namespace murla
