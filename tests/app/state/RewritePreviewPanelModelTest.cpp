// The review as the panel and the popover read it from the state object: the panel's inputs, its
// size inputs and measured text, the coalesced change signal, and the commands reaching the
// state's review operations (with the panel services they call).

#include "StateFixture.hpp"

#include "app/state/StateRewritePreviewPanelModel.hpp"
#include "support/state/HeldPaste.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::StateFixture;

// Drives the panel's model over a real state object whose outside effects are replaced by
// recorders. A review is written into the state, the model is asked for what the panel would show
// or told to run a command, and the result is read from the state and from the recorded panel
// calls, applied texts and clipboard texts. Change signals arrive on a later turn, so tests that
// depend on them call settle() first. Applied pastes stay unanswered until teardown, which holds
// the applying phase still while it is checked.
constexpr pid_t kPanelEditorPid = 42;

class RewritePreviewPanelModelTest : public ::testing::Test, protected StateFixture {
protected:
    // The editor is registered and brought to the front before the state is made, so the state
    // starts with it as the front application. The services are replaced after the first settle
    // and before any review exists, so the recorders hold only what a test causes.
    void SetUp() override {
        workspace.addApplication({kPanelEditorPid, "org.example.editor", "Editor", std::nullopt});
        workspace.bringToFront(kPanelEditorPid);
        make();
        settle();
        StateServices& services = state->services;
        services.showRewritePreviewPanel = [this](MurlaAppState&) { panelCalls.push_back("show"); };
        services.hideRewritePreviewPanelForApply = [this] { panelCalls.push_back("hide"); };
        services.refreshRewritePreviewPanel = [this] { panelCalls.push_back("refresh"); };
        // An apply that is never answered.
        services.rewritePreviewApplySender = [this](AcceptedRewritePreviewApplyRequest request) {
            // Keeps the text that would be pasted, so a test can tell which changes were accepted
            // at the moment of applying.
            appliedTexts.push_back(request.receiptCandidate.acceptedText);
            heldPastes.push_back(std::make_shared<test::HeldPaste>());
            return heldPastes.back()->outcome();
        };
        // The text is recorded even when the clipboard is set to refuse it, which lets a test tell
        // a refused copy from one that was never tried.
        services.writeClipboardString = [this](const std::string& text) {
            clipboard.push_back(text);
            return clipboardTakesText;
        };
        // The measuring function returns a fixed 500 and records its arguments, so size results do
        // not depend on fonts.
        model = StateRewritePreviewPanelModel::make(
            state, [this](const std::vector<InlineRewriteDiffRun>& runs, double width) {
                measured.emplace_back(runs, width);
                return 500.0;
            });
        // Connected last, after the setup has settled, so the count starts at zero for the test's
        // own changes.
        changes = model->changed().connect([this] { ++changeSignals; });
    }

    // The held pastes are released first, while the state still exists to receive their answers.
    // The subscription and the model go before the state, and the final settle runs what is still
    // queued. A test that has already reset the state can pass through here too, since resetting
    // an empty pointer does nothing.
    void TearDown() override {
        for (const auto& paste : heldPastes) {
            paste->release();
        }
        changes.cancel();
        model.reset();
        state.reset();
        settle();
    }

    // A review of `original` against `revised` for the editor, as the capture flow leaves it.
    void reviewOf(const std::string& original, const std::string& revised) {
        MurlaAppState& s = *state;
        const RunningApplication editor{kPanelEditorPid, "org.example.editor", "Editor",
                                        std::nullopt};
        test::Internals::rewritePreviewSessionID(s) = Uuid::random();
        test::Internals::selectedTextTargetApp(s) = editor;
        test::Internals::selectedTextTargetAppName(s) = "Editor";
        s.selectedText.set(original);
        SelectionApplyContext context;
        context.targetProcessID = kPanelEditorPid;
        context.originalText = original;
        s.selectedTextApplyContext.set(context);
        s.integrationSupportLevel.set(IntegrationSupportLevel::plainText);
        s.proposedText.set(revised);
        s.diffTokens.set(DiffEngine::diffWords(original, revised));
        s.diffHunks.set(DiffEngine::hunks(s.diffTokens.value()));
        s.rewritePreviewModelDescription.set("Local");
        s.loopState.set(EditLoopState::preview());
    }

    std::shared_ptr<StateRewritePreviewPanelModel> model;
    Subscription changes;
    int changeSignals = 0;
    std::vector<std::string> panelCalls;
    std::vector<std::string> appliedTexts;
    std::vector<std::shared_ptr<test::HeldPaste>> heldPastes;
    std::vector<std::string> clipboard;
    // Set to false to act as a clipboard that refuses the text.
    bool clipboardTakesText = true;
    std::vector<std::pair<std::vector<InlineRewriteDiffRun>, double>> measured;
};

// Follows one corrected word through everything the panel reads: target, card content, size inputs
// and measured height.
TEST_F(RewritePreviewPanelModelTest, APreviewReadsAsTheReviewCardWithItsTargetTitleAndApply) {
    reviewOf("teh cat sat", "the cat sat");

    EXPECT_EQ(model->panelTargetApp()->pid, kPanelEditorPid);
    EXPECT_TRUE(model->isPreview());
    const RewritePreviewFloatingInputs inputs = model->floatingInputs();
    EXPECT_EQ(inputs.loop, RewritePreviewFloatingInputs::Loop::preview);
    EXPECT_EQ(inputs.selectedTextTargetAppName, "Editor");
    EXPECT_EQ(inputs.review.original, "teh cat sat");
    EXPECT_EQ(inputs.review.revised, "the cat sat");
    EXPECT_EQ(inputs.review.title, "Corrected grammar");
    EXPECT_TRUE(inputs.review.canApply);
    EXPECT_EQ(inputs.review.hunks, state->diffHunks.value());
    EXPECT_EQ(RewritePreviewFloatingContent::make(inputs).kind,
              RewritePreviewFloatingContent::Kind::review);
    // An assertion that stops the test, because reading the front of an empty list is undefined.
    ASSERT_FALSE(inputs.review.contextBadges.empty());
    EXPECT_EQ(inputs.review.contextBadges.front().id, "model");

    const RewritePreviewPanelSizeInputs size = model->panelSizeInputs();
    EXPECT_TRUE(size.isPreview);
    EXPECT_TRUE(size.hasHunks);
    EXPECT_EQ(size.displayStyle, DiffPreviewDisplayStyle::inlineDiff);
    EXPECT_EQ(model->keyboardPhase(), RewritePreviewKeyboardPhase::review());

    // The measured text is the inline rendering of the state's hunks, at the asked width, and
    // a text of 500 is capped by the panel's size rule.
    EXPECT_EQ(model->diffTextHeight(InlineRewriteDiffRepresentation::inlined, 676), 500.0);
    // The count is taken before the panel size is computed below, since that computation is given
    // the same measuring path and may add further entries.
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].first,
              InlineRewriteDiff::render(state->diffHunks.value(), {}, std::nullopt,
                                        InlineRewriteDiffRepresentation::inlined));
    EXPECT_EQ(measured[0].second, 676);
    EXPECT_EQ(rewritePreviewPanelSize(size, 900,
                                      [this](InlineRewriteDiffRepresentation r, double w) {
                                          return model->diffTextHeight(r, w);
                                      })
                  .height,
              376);
}

// Setting up the review assigns eight published values, yet only one signal may follow. Without
// the coalescing the panel would redraw for each assignment, with some of the review still
// missing.
TEST_F(RewritePreviewPanelModelTest, ChangesMadeTogetherAreSignalledOnceOnALaterTurn) {
    reviewOf("teh cat sat", "the cat sat");
    EXPECT_EQ(changeSignals, 0) << "signalled inside the state's own assignments";
    settle();
    EXPECT_EQ(changeSignals, 1);

    // A change after the first signal has to raise a new one; the count going from 1 to 2 shows
    // that the coalescing starts again after each delivery.
    state->dismissPreview();
    settle();
    EXPECT_EQ(changeSignals, 2);
    EXPECT_FALSE(model->isPreview());
    EXPECT_EQ(RewritePreviewFloatingContent::make(model->floatingInputs()).kind,
              RewritePreviewFloatingContent::Kind::empty);
}

// Runs focus, toggle and apply in sequence on one review with two separate corrections, so that
// undoing one leaves the other visible in the text.
TEST_F(RewritePreviewPanelModelTest, CommandsReachTheReviewAndItsPanelServices) {
    reviewOf("teh cat sat on teh mat", "the cat sat on the mat");
    const RewritePreviewFocusPlan plan = model->focusPlan();
    ASSERT_FALSE(plan.targets.empty());

    model->prepareKeyboardFocus();
    EXPECT_EQ(model->keyboardFocus(), plan.targets.front());
    // The focus is kept in the state and not in the model, so the same target must be readable
    // from both the state and the card's inputs.
    model->setKeyboardFocus(RewritePreviewFocusTarget::reject());
    EXPECT_EQ(state->rewritePreviewKeyboardFocus.value(), RewritePreviewFocusTarget::reject());
    EXPECT_EQ(model->floatingInputs().review.requestedFocus, RewritePreviewFocusTarget::reject());

    // Rejecting the first change takes it back in the text to apply and refreshes the panel.
    int first = -1;
    // The id is looked up because unchanged hunks are in the list too, so the first changed one
    // need not be the first entry. Here it is the one that turns "teh" into "the".
    for (const DiffHunk& hunk : state->diffHunks.value()) {
        if (hunk.isChanged()) {
            first = hunk.id;
            break;
        }
    }
    model->toggleDiffHunk(first);
    // The first correction is undone and the second one stays: "teh cat sat on the mat".
    EXPECT_EQ(state->proposedText.value(), "teh cat sat on the mat");
    EXPECT_EQ(model->keyboardFocus(), RewritePreviewFocusTarget::hunk(first));
    // The whole list is compared, so the focus changes above must not have called a panel service.
    EXPECT_EQ(panelCalls, std::vector<std::string>{"refresh"});

    ASSERT_TRUE(model->canApplyRewritePreview());
    model->applyPreview();
    // The text sent is the one with the rejected change taken back, not the full proposal.
    EXPECT_EQ(appliedTexts, std::vector<std::string>{"teh cat sat on the mat"});
    EXPECT_EQ(panelCalls.back(), "hide");
    // The paste is not answered, so the state stays in the applying phase and the keyboard phase
    // follows it.
    EXPECT_EQ(model->floatingInputs().loop, RewritePreviewFloatingInputs::Loop::applying);
    EXPECT_EQ(model->keyboardPhase(), RewritePreviewKeyboardPhase::applying());
}

// Three ways out of a review on one state object, each after a new review: rejecting hides the
// panel, a copy-only result keeps the text, and an invalidated context drops the selection.
TEST_F(RewritePreviewPanelModelTest, RejectAndContextChangesEndTheReviewWithTheirStatus) {
    reviewOf("teh cat", "the cat");
    model->rejectPreview();
    EXPECT_EQ(state->statusMessage.value(), "Rejected.");
    EXPECT_EQ(panelCalls, std::vector<std::string>{"hide"});
    EXPECT_FALSE(model->isPreview());

    reviewOf("teh cat", "the cat");
    model->preserveRewritePreviewForCopy(
        "Selection context changed. Your result remains available to copy.");
    EXPECT_TRUE(state->rewritePreviewCopyOnly.value());
    EXPECT_EQ(model->panelTargetApp(), std::nullopt) << "a copy-only result has no panel";
    // True because the clipboard accepts the text here; the result can still be copied although it
    // has no target left.
    EXPECT_TRUE(model->copyRewritePreviewText());

    reviewOf("teh cat", "the cat");
    model->invalidateRewritePreviewContext("");
    EXPECT_FALSE(model->isPreview());
    EXPECT_EQ(state->selectedText.value(), "");
}

// No review is open; the proposed text and the pending undo are set directly. The same copy is run
// twice, with the clipboard refusing and then accepting.
TEST_F(RewritePreviewPanelModelTest, TheSummaryCopySaysSoOnlyOnceTheClipboardTookTheText) {
    state->proposedText.set("the cat");
    state->pendingUndo.set(PendingUndo{Uuid::random(), std::nullopt, "Editor", Timestamp{}});
    EXPECT_TRUE(model->hasPendingUndo());
    EXPECT_EQ(model->floatingInputs().pendingUndoAppName, "Editor");

    clipboardTakesText = false;
    model->copyProposedTextWithStatus();
    settle();
    EXPECT_EQ(clipboard, std::vector<std::string>{"the cat"});
    // The text did reach the clipboard service, as the line above shows, but it was refused, so
    // the status must stay empty.
    EXPECT_EQ(state->statusMessage.value(), "");

    clipboardTakesText = true;
    model->copyProposedTextWithStatus();
    settle();
    EXPECT_EQ(state->statusMessage.value(), "Correction copied.");

    model->clearPendingUndo();
    EXPECT_FALSE(model->hasPendingUndo());
}

// The model does not keep the state alive, so a panel that outlives it must get plain empty
// answers. The review is opened first so that there was something to show and apply before the
// state went away.
TEST_F(RewritePreviewPanelModelTest, OnceTheStateIsGoneEveryAnswerIsEmptyAndCommandsDoNothing) {
    reviewOf("teh cat", "the cat");
    // Drops the fixture's hold on the state; the settle that follows runs the work already queued
    // before the model is asked anything.
    state.reset();
    settle();

    EXPECT_EQ(model->panelTargetApp(), std::nullopt);
    EXPECT_FALSE(model->isPreview());
    EXPECT_EQ(model->keyboardPhase(), std::nullopt);
    EXPECT_TRUE(model->focusPlan().targets.empty());
    // The measuring function would return 500, so zero shows that it is not used once there are no
    // hunks to measure.
    EXPECT_EQ(model->diffTextHeight(InlineRewriteDiffRepresentation::inlined, 676), 0.0);
    EXPECT_FALSE(model->copyRewritePreviewText());
    model->applyPreview();
    model->rejectPreview();
    model->copyProposedTextWithStatus();
    EXPECT_TRUE(appliedTexts.empty());
}

} // namespace
} // namespace murla
