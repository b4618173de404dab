#pragma once

// The state object's rewrite review as the review panel and the popover read it: every answer is
// read afresh from the state object's review members, every command forwards to its operation.
// Holds the state object weakly (the panel outlives nothing it shows); once the state object is
// gone every answer is empty and every command does nothing.

#include "app/review/InlineRewriteDiff.hpp"
#include "app/review/RewritePreviewPanelModel.hpp"
#include "base/Published.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace murla {

class MurlaAppState;

class StateRewritePreviewPanelModel final
    : public RewritePreviewPanelModel,
      public std::enable_shared_from_this<StateRewritePreviewPanelModel> {
public:
    // The height the laid-out runs take at a width: the widgets' text layout, which this layer
    // cannot reach.
    using TextHeightMeasurer =
        std::function<double(const std::vector<InlineRewriteDiffRun>& runs, double width)>;

    // Follows the review's properties from now on; changes made together reach `changed()` once,
    // on a later turn of the state object's main thread.
    static std::shared_ptr<StateRewritePreviewPanelModel>
    make(const std::shared_ptr<MurlaAppState>& state, TextHeightMeasurer measureText);

    Signal<>& changed() override { return changed_; }

    std::optional<RunningApplication> panelTargetApp() override;
    std::optional<RewritePreviewSelectionAnchor> selectionAnchor() override;
    RewritePreviewFloatingInputs floatingInputs() override;
    RewritePreviewPanelSizeInputs panelSizeInputs() override;
    double diffTextHeight(InlineRewriteDiffRepresentation representation, double width) override;

    std::optional<RewritePreviewKeyboardPhase> keyboardPhase() override;
    RewritePreviewFocusPlan focusPlan() override;
    std::optional<RewritePreviewFocusTarget> keyboardFocus() override;
    void setKeyboardFocus(std::optional<RewritePreviewFocusTarget> target) override;
    void prepareKeyboardFocus() override;

    bool isPreview() override;
    bool hasAppliedReceipt() override;
    bool hasPendingUndo() override;
    void clearPendingUndo() override;

    void toggleDiffHunk(const DiffHunk& hunk) override;
    void toggleDiffHunk(int id) override;
    bool copyRewritePreviewText() override;
    bool canApplyRewritePreview() override;
    void applyPreview() override;
    bool canUndoAppliedRewrite() override;
    void performAppliedRewriteUndo() override;
    void performPendingUndo() override;
    void copyProposedTextWithStatus() override;
    void rejectPreview() override;
    void dismissPreview() override;
    void dismissAppliedRewriteReceipt() override;
    void invalidateRewritePreviewContext(const std::string& status) override;
    void preserveRewritePreviewForCopy(const std::string& status) override;

    // The review card's inputs as the state object stands (title, badges, hunks, Apply); the
    // requested focus is the state's keyboard focus.
    static DiffPreviewInputs reviewInputs(const MurlaAppState& state);

    StateRewritePreviewPanelModel(const StateRewritePreviewPanelModel&) = delete;
    StateRewritePreviewPanelModel& operator=(const StateRewritePreviewPanelModel&) = delete;

private:
    struct Passkey {};

public:
    StateRewritePreviewPanelModel(Passkey, std::weak_ptr<MurlaAppState> state,
                                  TextHeightMeasurer measureText);

private:
    void follow(MurlaAppState& state);
    void noteChange();

    std::weak_ptr<MurlaAppState> state_;
    TextHeightMeasurer measureText_;
    Signal<> changed_;
    std::vector<Subscription> observations_;
    bool changePending_ = false;
};

} // namespace murla
