/*
 * Compares a pasteboard before and after an export step and turns the difference into a plan and a
 * record of whether a restore was required. The runner fixes the order: snapshot, export,
 * snapshot, plan, restore. The bridge supplies those steps over one pasteboard, with a backup that
 * the export step fills and the restore step reads. A denial comes back as a result, while an
 * exception from a step passes through to the caller.
 */
#include "app/delivery/export/FocusedSelectionExportRunner.hpp"

#include <memory>
#include <optional>

namespace murla {

namespace {

// The runner's results all leave through here, so an optional handler sees denials as well as
// successes, and sees a success only after the restore. A step that throws bypasses it.
FocusedSelectionExportSessionResult
finished(FocusedSelectionExportSessionResult result,
         const FocusedSelectionExportSessionHandler& handleSession) {
    if (handleSession) {
        handleSession(result);
    }
    return result;
}

// Puts the same reason into the plan and the restoration record, so the two halves of a denied
// result agree.
FocusedSelectionExportSessionResult denied(FocusedSelectionExportProbeAuthorization authorization,
                                           RichSelectionCapturePolicy policy,
                                           FocusedSelectionExportProbeDenialReason reason) {
    return {FocusedSelectionExportProbePlan::denied(authorization, policy, reason),
            FocusedSelectionExportClipboardRestorationRequirement::notRequired(reason)};
}

} // namespace

FocusedSelectionExportSessionResult
FocusedSelectionExportRunner::run(FocusedSelectionExportProbeAuthorization authorization,
                                  RichSelectionCapturePolicy richCapturePolicy,
                                  const FocusedSelectionExportSessionHandler& handleSession) const {
    using Reason = FocusedSelectionExportProbeDenialReason;
    // Taken before the checks, so even a denied run reads the pasteboard, though it exports
    // nothing.
    const auto before = snapshot();
    if (authorization != FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget) {
        return finished(
            denied(authorization, richCapturePolicy, Reason::explicitAuthorizationRequired),
            handleSession);
    }
    if (richCapturePolicy != RichSelectionCapturePolicy::metadataOnly) {
        return finished(
            denied(authorization, richCapturePolicy, Reason::metadataOnlyPolicyRequired),
            handleSession);
    }
    exportSelection();
    const auto after = snapshot();
    // The count must grow: 7 before and 7 after means the export wrote nothing, so the contents
    // cannot be credited to it, while 7 then 8 goes on to planning.
    if (before.changeCount >= after.changeCount) {
        return finished(denied(authorization, richCapturePolicy, Reason::pasteboardChangeRequired),
                        handleSession);
    }
    auto plan = FocusedSelectionExportProbePlanner::plan(authorization, richCapturePolicy,
                                                         after.itemTypeIdentifiers);
    // Stands when the planner denies; replaced below once a restore has run.
    auto restoration =
        FocusedSelectionExportClipboardRestorationRequirement::notRequired(plan.denialReason);
    if (!plan.denialReason && plan.captureOptions) {
        // Safe to overwrite the pasteboard now, since the plan was built from the types already
        // read into the second snapshot. The record below also uses the two snapshots, so with
        // counts 3 and 5 it reports 5 even if restoring raises the count further.
        restore();
        restoration = FocusedSelectionExportClipboardRestorationRequirement::required({
            .preExportChangeCount = before.changeCount,
            .postExportChangeCount = after.changeCount,
            .preExportItemCount = static_cast<std::int64_t>(before.itemTypeIdentifiers.size()),
            .postExportItemCount = static_cast<std::int64_t>(after.itemTypeIdentifiers.size()),
        });
    }
    return finished({std::move(plan), std::move(restoration)}, handleSession);
}

FocusedSelectionExportSessionResult FocusedSelectionExportPasteboardRunnerBridge::run(
    FocusedSelectionExportProbeAuthorization authorization,
    RichSelectionCapturePolicy richCapturePolicy,
    const FocusedSelectionExportSessionHandler& handleSession) const {
    // The backup lives for this one run, shared by its export and restore steps.
    auto backup = std::make_shared<std::optional<FocusedSelectionExportPasteboardMetadataBackup>>();
    // The lambdas copy this adapter, but its pasteboard pointer is shared, so they all work on the
    // same pasteboard.
    auto adapter = this->adapter;
    const FocusedSelectionExportRunner runner{
        .snapshot =
            [adapter] { return FocusedSelectionExportPasteboardSnapshot::of(*adapter.pasteboard); },
        .exportSelection =
            [adapter, backup, exportOperation = exportFocusedSelection] {
                const auto shape =
                    FocusedSelectionExportPasteboardSnapshot::of(*adapter.pasteboard);
                // Filled before the export runs, because afterwards the earlier shape could no
                // longer be read. Only type names and the change count are kept.
                backup->emplace(shape.changeCount, shape.itemTypeIdentifiers);
                exportOperation();
            },
        .restore =
            [adapter, backup]() mutable {
                // Holds a value only if the export step ran. The lambda is mutable because
                // rewriting the contents is a non-const call on its captured adapter.
                if (*backup) {
                    adapter.replaceMetadataOnlyContents((*backup)->itemTypeIdentifiers);
                }
            },
    };
    return runner.run(authorization, richCapturePolicy, handleSession);
}

} // namespace murla
