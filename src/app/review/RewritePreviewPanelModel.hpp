#pragma once

// What the review panel's presenter reads of the rewrite review and asks of it: the state
// object's review members behind one interface, so the presenter and its tests need only this.
// Every member is called on the main thread.

#include "app/review/RewritePreviewFloatingContent.hpp"
#include "app/review/RewritePreviewKeyboardRouter.hpp"
#include "app/review/RewritePreviewPanelPlacement.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"
#include "base/Signal.hpp"
#include "platform/Workspace.hpp"

#include <optional>
#include <string>

namespace murla {

class RewritePreviewPanelModel {
public:
    virtual ~RewritePreviewPanelModel() = default;

    // Emitted after any member below may answer differently.
    virtual Signal<>& changed() = 0;

    // The application the panel belongs to; none for a copy-only result.
    virtual std::optional<RunningApplication> panelTargetApp() = 0;
    virtual std::optional<RewritePreviewSelectionAnchor> selectionAnchor() = 0;
    virtual RewritePreviewFloatingInputs floatingInputs() = 0;
    virtual RewritePreviewPanelSizeInputs panelSizeInputs() = 0;
    // The diff text's height at a width, for the panel size.
    virtual double diffTextHeight(InlineRewriteDiffRepresentation representation, double width) = 0;

    virtual std::optional<RewritePreviewKeyboardPhase> keyboardPhase() = 0;
    virtual RewritePreviewFocusPlan focusPlan() = 0;
    virtual std::optional<RewritePreviewFocusTarget> keyboardFocus() = 0;
    virtual void setKeyboardFocus(std::optional<RewritePreviewFocusTarget> target) = 0;
    virtual void prepareKeyboardFocus() = 0;

    virtual bool isPreview() = 0;
    virtual bool hasAppliedReceipt() = 0;
    virtual bool hasPendingUndo() = 0;
    virtual void clearPendingUndo() = 0;

    virtual void toggleDiffHunk(const DiffHunk& hunk) = 0;
    virtual void toggleDiffHunk(int id) = 0;
    virtual bool copyRewritePreviewText() = 0;
    virtual bool canApplyRewritePreview() = 0;
    virtual void applyPreview() = 0;
    virtual bool canUndoAppliedRewrite() = 0;
    virtual void performAppliedRewriteUndo() = 0;
    virtual void performPendingUndo() = 0;
    // The applied summary's Copy: the proposed text, with "Correction copied.".
    virtual void copyProposedTextWithStatus() = 0;
    virtual void rejectPreview() = 0;
    virtual void dismissPreview() = 0;
    virtual void dismissAppliedRewriteReceipt() = 0;
    virtual void invalidateRewritePreviewContext(const std::string& status) = 0;
    virtual void preserveRewritePreviewForCopy(const std::string& status) = 0;
};

} // namespace murla
