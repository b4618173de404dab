/*
 * Resolves a request by running one session whose export step is the Copy command. The request is
 * checked first, then a bridge is built over the adapter and run through the options pipeline, and
 * the resolver filters the result. A command that was not sent travels as an exception out of the
 * session and is caught in resolve, which then falls back to plain text.
 */
#include "app/delivery/export/FocusedSelectionExportCopyCommandPipeline.hpp"

#include "app/delivery/export/FocusedSelectionExportCaptureOptionsPipeline.hpp"

namespace murla {

SelectionCaptureOptions
FocusedSelectionExportCopyCommandPipeline::resolve(const Request& request) const {
    // Tested before a bridge exists, so a refused request touches neither the pasteboard nor the
    // target.
    const bool allHold = request.attemptFocusedSelectionExport &&
                         request.authorization ==
                             FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget &&
                         request.richCapturePolicy == RichSelectionCapturePolicy::metadataOnly &&
                         request.isAccessibilityTrusted && request.targetState.hasTargetApp &&
                         !request.targetState.isTargetAppTerminated;
    if (!allHold) {
        return SelectionCaptureOptions::plainTextOnly();
    }
    const auto plan = FocusedSelectionExportCopyCommandPlan::of(request);
    const FocusedSelectionExportPasteboardRunnerBridge bridge{
        .adapter = adapter,
        .exportFocusedSelection =
            [denied = plan.denialReason.has_value(), send = sendCopyCommand] {
                using Failure = FocusedSelectionExportCopyCommandPipelineError;
                constexpr auto notSent = Failure::Case::commandNotSent;
                // A denied plan surfaces only here, once the session has taken its first snapshot;
                // the throw ends the session before the second snapshot, the planning and the
                // restore.
                if (denied) {
                    throw Failure(notSent);
                }
                bool sent = false;
                try {
                    sent = send();
                } catch (...) {
                    throw Failure(notSent);
                }
                if (!sent) {
                    throw Failure(notSent);
                }
            },
    };
    const FocusedSelectionExportCaptureOptionsPipeline pipeline(bridge);
    try {
        // The constant equals the request's own authorization, since allHold required that value,
        // and the policy can only be metadataOnly here.
        const auto result = pipeline.sessionResult(
            FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget,
            request.richCapturePolicy);
        if (auto options =
                FocusedSelectionExportCaptureOptionsResolver::metadataOnlyOptions(result)) {
            return *options;
        }
    } catch (...) {
        // Any failure inside the session, whatever its kind, leaves the plain-text read.
    }
    return SelectionCaptureOptions::plainTextOnly();
}

} // namespace murla
