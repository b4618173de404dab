/*
 * Builds a gate that performs a complete export on each call: it checks that the target still
 * runs, makes a pasteboard and an event sender, wraps the target in an activation boundary and
 * resolves the request through the pipeline. The standard factory binds these steps to the
 * desktop's ports, and the gate carries its own copies of the factory and the target.
 */
#include "app/delivery/export/FocusedSelectionExportLiveCaptureOptionsGateFactory.hpp"

#include "app/delivery/export/FocusedSelectionExportCopyCommandActivationBoundary.hpp"
#include "app/delivery/export/FocusedSelectionExportCopyCommandPipeline.hpp"
#include "base/Uuid.hpp"

namespace murla {

FocusedSelectionExportLiveCaptureOptionsGateFactory
FocusedSelectionExportLiveCaptureOptionsGateFactory::standard(Ports ports) {
    // The lambdas bind to the ports themselves, not to the Ports parameter, which ends with this
    // call. The ports must therefore outlive the factory and the gates made from it.
    return {
        .makePasteboard = [&pasteboards =
                               ports.pasteboards] { return makeNamedPasteboard(pasteboards); },
        .makeEventSender =
            [&keys = ports.keys] {
                return FocusedSelectionExportCopyCommandCGEventAdapter::standard(keys)
                    .makeEventSender();
            },
        // Whether the desktop took the request shows in the frontmost check that follows.
        .activateTarget =
            [&workspace = ports.workspace](const RunningApplication& application) {
                workspace.activate(application.pid);
                return true;
            },
        .isTargetFrontmost =
            [&workspace = ports.workspace](const RunningApplication& application) {
                return isFrontmost(workspace, application);
            },
        .isTargetTerminated =
            [&workspace = ports.workspace](const RunningApplication& application) {
                return workspace.isTerminated(application.pid);
            },
    };
}

FocusedSelectionExportLiveCaptureOptionsGate
FocusedSelectionExportLiveCaptureOptionsGateFactory::makeGate(
    std::optional<RunningApplication> targetApp) const {
    return {[factory = *this, targetApp = std::move(targetApp)](
                const FocusedSelectionExportCopyCommandPipelineRequest& request) {
        // Asked on each call, because the application may quit after the gate was made. The test
        // for an absent target comes first and guards the dereference.
        if (!targetApp || factory.isTargetTerminated(*targetApp)) {
            return SelectionCaptureOptions::plainTextOnly();
        }
        auto pasteboard = factory.makePasteboard();
        const auto eventSender = factory.makeEventSender();
        // References are enough in these lambdas: the boundary, and the copy of it inside the
        // runner, are used only during this call, while the factory and target belong to the gate.
        const FocusedSelectionExportCopyCommandActivationBoundary boundary{
            .activateTarget = [&factory, &targetApp] { return factory.activateTarget(*targetApp); },
            .isTargetFrontmost = [&factory,
                                  &targetApp] { return factory.isTargetFrontmost(*targetApp); },
            .sender = eventSender.sender(),
        };
        const FocusedSelectionExportCopyCommandPipeline pipeline{
            .adapter = {std::move(pasteboard)},
            .sendCopyCommand = boundary.copyCommandRunner().sendCopyCommand,
        };
        return pipeline.resolve(request);
    }};
}

std::shared_ptr<Pasteboard>
FocusedSelectionExportLiveCaptureOptionsGateFactory::makeNamedPasteboard(Pasteboards& pasteboards) {
    // The random part gives each resolution its own name, so two of them do not share contents.
    auto pasteboard =
        pasteboards.named("murla.focused-selection-export.live." + Uuid::random().string());
    // Cleared before the session's first snapshot, so this change is not mistaken for one made by
    // the export.
    pasteboard->clear();
    return pasteboard;
}

bool FocusedSelectionExportLiveCaptureOptionsGateFactory::isFrontmost(
    Workspace& workspace, const RunningApplication& application) {
    // No application in front gives false. Process ids are compared, so it does not matter which
    // of the target's windows is in front.
    const auto front = workspace.frontmostApplication();
    return front && front->pid == application.pid;
}

} // namespace murla
