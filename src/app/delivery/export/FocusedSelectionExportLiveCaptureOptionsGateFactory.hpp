#pragma once

// Wires the live export for one target application: a fresh private pasteboard and event
// sender per resolution, the target's activation and frontmost check, the Copy command, and the
// export pipeline over them.
//
// On this desktop the target's Copy command writes the desktop clipboard, never our private
// pasteboard, so a live resolution ends with the pasteboard unchanged and the plain-text-only
// options. The desktop clipboard is deliberately left alone: reading it would take whatever the
// user had copied, and a Copy without saving and restoring it would overwrite it.
//
// Everything a gate does runs synchronously on the caller's thread and calls blocking ports
// (activation, frontmost check, key events): resolve on the blocking executor.

#include "app/delivery/export/FocusedSelectionExportCopyCommandEventSender.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveCaptureOptionsGate.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

class KeySynth;

struct FocusedSelectionExportLiveCaptureOptionsGateFactory {
    std::function<std::shared_ptr<Pasteboard>()> makePasteboard;
    std::function<FocusedSelectionExportCopyCommandEventSender()> makeEventSender;
    // May throw; an error counts as a failed activation.
    std::function<bool(const RunningApplication&)> activateTarget;
    std::function<bool(const RunningApplication&)> isTargetFrontmost;
    // The running-application record holds no live state, so whether it quit is asked here.
    std::function<bool(const RunningApplication&)> isTargetTerminated;

    struct Ports {
        Pasteboards& pasteboards;
        KeySynth& keys;
        Workspace& workspace;
    };
    // Every operation at its default over the desktop's ports.
    static FocusedSelectionExportLiveCaptureOptionsGateFactory standard(Ports ports);

    // Without an application, or for one that has quit, the gate answers the plain-text-only
    // options and makes nothing.
    FocusedSelectionExportLiveCaptureOptionsGate
    makeGate(std::optional<RunningApplication> targetApp) const;

    // "murla.focused-selection-export.live." and a new upper-case UUID, emptied before use.
    static std::shared_ptr<Pasteboard> makeNamedPasteboard(Pasteboards& pasteboards);
    // True when the application in front is this one (same process).
    static bool isFrontmost(Workspace& workspace, const RunningApplication& application);
};

} // namespace murla
