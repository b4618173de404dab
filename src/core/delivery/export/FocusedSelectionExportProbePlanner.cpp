/*
 * Decides whether exported type identifiers may be used as a capture's flavour source.
 * Authorization is tested before the policy, so a request failing both is denied for lack of
 * authorization. A granted plan holds the source twice, once directly and once inside its capture
 * options, and has no denial reason.
 */
#include "core/delivery/export/FocusedSelectionExportProbePlanner.hpp"

namespace murla {

FocusedSelectionExportProbePlan
FocusedSelectionExportProbePlan::denied(FocusedSelectionExportProbeAuthorization authorization,
                                        RichSelectionCapturePolicy richCapturePolicy,
                                        FocusedSelectionExportProbeDenialReason reason) {
    // A denied plan has an empty source and no capture options; the caller's authorization and
    // policy are kept as given.
    return {authorization, richCapturePolicy, {}, std::nullopt, reason};
}

FocusedSelectionExportProbePlan FocusedSelectionExportProbePlanner::plan(
    FocusedSelectionExportProbeAuthorization authorization,
    RichSelectionCapturePolicy richCapturePolicy,
    std::vector<std::vector<std::string>> exportedItemTypeIdentifiers) {
    if (authorization != FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget) {
        return FocusedSelectionExportProbePlan::denied(
            authorization, richCapturePolicy,
            FocusedSelectionExportProbeDenialReason::explicitAuthorizationRequired);
    }
    if (richCapturePolicy != RichSelectionCapturePolicy::metadataOnly) {
        return FocusedSelectionExportProbePlan::denied(
            authorization, richCapturePolicy,
            FocusedSelectionExportProbeDenialReason::metadataOnlyPolicyRequired);
    }
    SelectionPasteboardFlavorSource source{SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
        std::move(exportedItemTypeIdentifiers),
        SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}};
    // The source is copied here, since the plan below still needs it and moves it afterwards.
    SelectionCaptureOptions options{RichSelectionCapturePolicy::metadataOnly, source};
    return {authorization, RichSelectionCapturePolicy::metadataOnly, std::move(source),
            std::move(options), std::nullopt};
}

} // namespace murla
