// The writing-action loop on fakes and virtual time: capture, the local route, the preview, the
// watchdog, teardown at context boundaries, the accept with its outcomes and time-out, and the
// review commands.

#include "StateFixture.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakePasteboards.hpp"
#include "support/state/HeldPaste.hpp"
#include "support/state/StandInTextModel.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// The editor owns the selection in these tests; the other process is the one the user switches to
// or that does not match the target.
constexpr pid_t kEditorPid = 42;
constexpr pid_t kOtherPid = 43;

// Stands in for the local model. It notes what it was asked, waits in virtual time and then
// answers from the script, fails or sees its cancellation, so a test can place events before,
// during and after a generation.
class ScriptedRewriter final : public test::StandInTextModel {
public:
    // What one generation was given. The two flags record only whether a style profile or a
    // dictionary was passed, not its content.
    struct Call {
        std::string text;
        WritingActionRequest action;
        bool hadStyleProfile = false;
        bool hadPersonalDictionary = false;
    };
    std::vector<Call> calls;
    // Answers in order; once empty, the input comes back.
    std::deque<std::string> answers;
    // Virtual time each generation takes.
    std::chrono::seconds delay{1};
    // Counts generations stopped while they were waiting, which shows that an abandoned rewrite
    // was really ended and not merely ignored.
    int cancellations = 0;
    // When set, a generation throws this message after its delay, so the failure arrives while the
    // state is already rewriting.
    std::optional<std::string> failWith;

    Task<LocalTextModelRewriteResult>
    rewrite(std::string text, WritingActionRequest action, LocalModelRecord model,
            std::filesystem::path, std::optional<StyleProfileDocument> style,
            std::optional<PersonalDictionaryDocument> dictionary) override {
        // Noted before the wait, so a generation that is later cancelled or fails still appears in
        // calls.
        calls.push_back({text, action, style.has_value(), dictionary.has_value()});
        std::string answer = text;
        // The answer is taken when the generation starts. A cancelled one has therefore used up
        // its answer, and the next capture gets the next: with "first answer" and "second answer"
        // queued, a superseding capture receives the second.
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        try {
            co_await sleepFor(delay);
        } catch (const CancellationError&) {
            // The cancellation is counted and passed on. Swallowing it would let the coroutine go
            // on and return an answer for a rewrite that was given up.
            ++cancellations;
            throw;
        }
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        co_return LocalTextModelRewriteResult{answer, model.id.str()};
    }
};

// The single model in the fixture's manifest. Its identifier comes back in the usage events and in
// the watchdog's message, which the tests compare literally.
LocalModelRecord tinyModel() {
    return LocalModelRecord(Text("tiny-rewrite"), "test-family", "rewrite", "v1",
                            std::string(64, 'a'), 1000, std::nullopt,
                            "rewrite/tiny-rewrite-v1.gguf", Timestamp{});
}

// Builds what the selection reader would return. Without an apply context there is no range to
// write back to, so the review it leads to can only be copied. The character count is taken from
// the byte length, which agrees for the ASCII texts used here.
SelectionReader::CapturedSelection selection(std::string text, pid_t pid = kEditorPid,
                                             bool withApplyContext = true) {
    SelectionReader::CapturedSelection captured;
    captured.text = text;
    captured.metadata.plainTextCharacterCount = static_cast<std::int64_t>(text.size());
    if (withApplyContext) {
        SelectionApplyContext context;
        context.targetProcessID = pid;
        context.originalText = text;
        captured.applyContext = context;
    }
    // The integration target is filled in even without an apply context: where the text came from
    // is known, only the way back is missing.
    captured.integrationTarget.process.processID = pid;
    captured.integrationTarget.process.bundleIdentifier = Text("org.example.editor");
    captured.integrationSupportLevel = IntegrationSupportLevel::plainText;
    captured.integrationCaptureStrategy = CaptureStrategyID::publicAXRange;
    captured.integrationMutationStrategies = {MutationStrategyID::selectedTextAttribute,
                                              MutationStrategyID::verifiedRecopyPaste,
                                              MutationStrategyID::copyOnly};
    return captured;
}

// Runs the state object against fakes for the model, the workspace, the selection reader, the
// panel, the paste sender and the clipboard. Tests start a capture, move virtual time and answer
// the pastes themselves, then look at the state's observable values and at the calls recorded in
// the members below.
class RewriteLoopTest : public ::testing::Test, protected StateFixture {
protected:
    void SetUp() override {
        workspace.addApplication({kEditorPid, "org.example.editor", "Editor", std::nullopt});
        workspace.addApplication({kOtherPid, "org.example.other", "Other", std::nullopt});
        workspace.bringToFront(kEditorPid);
        accessibility.setTrusted(true);
        auto c = collaborators();
        // The state gets a shared pointer to the rewriter, and the fixture keeps its own, so a
        // test can change delay, answers and failure while the state is using it.
        c.localTextModelRewriter = rewriter;
        state = MurlaAppState::make(std::move(c));
        // The local route needs an installed model. The manifest is saved before the first
        // settle() and before blocking calls on the main executor are made to fail, since this
        // setup code itself runs there.
        test::Internals::localModelStore(*state).saveManifest(LocalModelManifest{1, {tinyModel()}});
        settle();
        // From here every blocking port call must come from the blocking executor.
        workspace.failBlockingCallsOn(&main);
        accessibility.failBlockingCallsOn(&main);

        StateServices& services = state->services;
        // The source and options are noted before the failure is raised, so readSources counts
        // attempts, including those that throw.
        services.readSelection = [this](const std::optional<RunningApplication>& source,
                                        const SelectionCaptureOptions& options) {
            readSources.push_back(source);
            readOptions.push_back(options);
            if (readFailure) {
                std::rethrow_exception(readFailure);
            }
            // Returned as it stands at the moment of the read. Changing nextSelection after
            // capture() therefore affects the next capture, not the one in progress.
            return nextSelection;
        };
        services.showRewritePreviewPanel = [this](MurlaAppState&) { ++panelShows; };
        services.hideRewritePreviewPanelForApply = [this] { ++panelHides; };
        // Each apply waits until the test answers it; an answer reaches the review before the
        // call returns.
        services.rewritePreviewApplySender = [this](AcceptedRewritePreviewApplyRequest request) {
            // The request, its held paste and its completion are appended together, so the same
            // index in the three lists belongs to the same apply; applyCompletions[0] answers
            // applyRequests[0] even after a retry.
            applyRequests.push_back(std::move(request));
            auto paste = std::make_shared<test::HeldPaste>();
            heldPastes.push_back(paste);
            // The completion shares ownership of the paste and can be called late or twice. Tests
            // use that to check that an answer to an apply which has already ended is ignored.
            applyCompletions.push_back([this, paste](PasteOutcome outcome) {
                paste->answer(outcome);
                settle();
            });
            return paste->outcome();
        };
        services.writeClipboardString = [this](const std::string& text) {
            clipboard.push_back(text);
            return true;
        };
    }

    // The state object and the work it leaves go while this fixture's members still exist.
    void TearDown() override {
        // Applies the test never answered are released first, so that none is still held when the
        // state goes.
        for (const auto& paste : heldPastes) {
            paste->release();
        }
        state.reset();
        settle();
        main.runAll();
        settle();
    }

    // Starts a capture and lets everything run that does not need time to pass.
    void capture(WritingActionKind action = WritingActionKind::edit,
                 ModelExecutionPolicy policy = ModelExecutionPolicy::local) {
        // The flow is started and not awaited: it usually stands at the model's delay when
        // settle() returns. The handle is kept in flows so that a test can start a second capture
        // beside it.
        flows.push_back(spawn(main, state->captureAndRewriteSelection(action, policy)));
        settle();
    }
    // Moves virtual time, running the blocking executor's work on the way.
    void advance(std::chrono::milliseconds by) {
        // Time moves in steps of at most 250 ms with a settle() after each, so work that a timer
        // hands to the blocking executor finishes before later timers fire. The last step is
        // shortened to land exactly: 7900 ms is 31 full steps and one of 150 ms.
        const auto step = 250ms;
        for (auto passed = 0ms; passed < by; passed += step) {
            main.advanceBy(std::min(step, by - passed));
            settle();
        }
    }
    // A capture that reaches the preview of `answer`.
    void previewOf(std::string text, std::string answer) {
        // One second is enough because it is the rewriter's default delay; a test that raises the
        // delay must advance time itself. The final ASSERT leaves only this helper, so the calling
        // test goes on after a failure here.
        nextSelection = selection(std::move(text));
        rewriter->answers.push_back(std::move(answer));
        capture();
        advance(1s);
        ASSERT_EQ(state->loopState.value(), EditLoopState::preview());
    }
    // Summaries of one kind of event, in the order the state keeps them, which is newest first. So
    // front() is the latest, and a test that lists several expects them in reverse.
    std::vector<std::string> activity(std::string_view kind) const {
        std::vector<std::string> out;
        for (const auto& event : state->telemetryEvents.value()) {
            if (event.kind == kind) {
                out.push_back(event.summary.str());
            }
        }
        return out;
    }
    // Usage events are recorded for rewrites that produced a result, so an empty list is how the
    // tests show that a failed or abandoned one was not counted.
    std::vector<std::string> usageKinds() const {
        std::vector<std::string> out;
        for (const auto& event : state->usageLedgerEvents.value()) {
            out.push_back(event.kind);
        }
        return out;
    }

    std::shared_ptr<ScriptedRewriter> rewriter = std::make_shared<ScriptedRewriter>();
    // The default selection has 21 characters and 5 words, the numbers the usage event of the
    // first test is checked against.
    SelectionReader::CapturedSelection nextSelection = selection("I testing how it work");
    // Once set, reads keep failing until the test puts it back to null.
    std::exception_ptr readFailure;
    std::vector<std::optional<RunningApplication>> readSources;
    std::vector<SelectionCaptureOptions> readOptions;
    // Shows and hides are counted and never reset, so tests that care about one step compare with
    // a count taken just before it.
    int panelShows = 0;
    int panelHides = 0;
    std::vector<AcceptedRewritePreviewApplyRequest> applyRequests;
    std::vector<std::function<void(PasteOutcome)>> applyCompletions;
    // Held here as well as in the completions so that TearDown can release those without an
    // answer.
    std::vector<std::shared_ptr<test::HeldPaste>> heldPastes;
    std::vector<std::string> clipboard;
    std::vector<TaskHandle<void>> flows;
};

// ---- Capture and the local route
// -----------------------------------------------------------------

TEST_F(RewriteLoopTest, AFixReachesThePreviewThroughTheLocalModel) {
    rewriter->answers.push_back("I'm testing how it works.");
    capture();
    // No time has passed, so the model is still in its one-second delay. The capture itself is
    // complete, and the status already tells how the result would be applied.
    EXPECT_EQ(state->loopState.value(), EditLoopState::rewriting());
    EXPECT_EQ(state->statusMessage.value(), "Plain text \u00B7 automatic Apply will be verified.");
    advance(1s);

    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_EQ(state->selectedText.value(), "I testing how it work");
    EXPECT_EQ(state->proposedText.value(), "I'm testing how it works.");
    // The review is built from hunks, so a changed text without hunks would leave the user nothing
    // to accept or reject one by one.
    EXPECT_FALSE(state->diffHunks.value().empty());
    EXPECT_EQ(state->rewritePreviewModelDescription.value(), "Local");
    EXPECT_EQ(state->statusMessage.value(), "Preview ready.");
    EXPECT_EQ(panelShows, 1);
    EXPECT_TRUE(state->canApplyRewritePreview());
    ASSERT_EQ(readSources.size(), 1U);
    ASSERT_TRUE(readSources[0]);
    // The read is directed at the application in front at the press, not at whatever has the focus
    // when the reader runs.
    EXPECT_EQ(readSources[0]->pid, kEditorPid);
    EXPECT_EQ(readOptions[0], SelectionCaptureOptions::plainTextOnly());

    // No style and no dictionary go to the local model.
    ASSERT_EQ(rewriter->calls.size(), 1U);
    EXPECT_FALSE(rewriter->calls[0].hadStyleProfile);
    EXPECT_FALSE(rewriter->calls[0].hadPersonalDictionary);

    EXPECT_EQ(usageKinds(), std::vector<std::string>{"selection.rewrite.local"});
    const UsageLedgerEvent& usage = state->usageLedgerEvents.value().front();
    // The provider names the local engine and the model is the identifier the rewriter returned
    // with its answer. Both belong with contentLeftDevice being false.
    EXPECT_EQ(usage.provider, std::optional<Text>(Text("llama.cpp")));
    EXPECT_EQ(usage.model, std::optional<Text>(Text("tiny-rewrite")));
    EXPECT_FALSE(usage.contentLeftDevice);
    EXPECT_EQ(usage.inputCharacterCount, 21);
    EXPECT_EQ(usage.wordEstimate, 5);
    EXPECT_EQ(activity("integration.session.started").size(), 1U);
    EXPECT_EQ(activity("selection.capture").size(), 1U);
    EXPECT_EQ(activity("rewrite_preview.anchor_capture"),
              std::vector<std::string>{"source=unavailable exact_candidates=0"});
    EXPECT_TRUE(activity("selection.protected_placeholders").empty());
    // The integration session stays active as long as the preview is up, because the accept still
    // needs its target. The failing rewrites below must give it up.
    EXPECT_TRUE(state->integrationHasActiveSurface.value());
}

// ---- Capture options and the focused-selection export -------------------------------------------

class CaptureOptionsTest : public RewriteLoopTest {
protected:
    void SetUp() override {
        RewriteLoopTest::SetUp();
        // Authorises the editor for the export. Turning the feature on is a separate switch, set
        // by each test, so both conditions can be tried apart.
        state->setFocusedSelectionExportAllowed(true, "org.example.editor", "Editor");
        state->services.makeFocusedSelectionExportLiveCaptureOptionsGate =
            [this](const std::optional<RunningApplication>& target) {
                // Making a gate and asking it are recorded separately: gateTargets shows for which
                // application one was made, gateRequests what it was then asked.
                gateTargets.push_back(target);
                return FocusedSelectionExportLiveCaptureOptionsGate{
                    [this](const FocusedSelectionExportCopyCommandPipelineRequest& request) {
                        // As the desktop's gate does: the target comes forward first. The
                        // fixture fails this call when it is made on the main thread.
                        workspace.activate(kEditorPid);
                        gateRequests.push_back(request);
                        return exported;
                    }};
            };
    }

    // One item with two type identifiers, which is what the probe line later reports as items=1
    // flavors=2. It differs from plainTextOnly(), so a read that ignored the gate's answer would
    // be noticed.
    const SelectionCaptureOptions exported{
        RichSelectionCapturePolicy::metadataOnly,
        {SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
            {{"public.utf8-plain-text", "public.html"}},
            SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}}};
    std::vector<std::optional<RunningApplication>> gateTargets;
    std::vector<FocusedSelectionExportCopyCommandPipelineRequest> gateRequests;
};

TEST_F(CaptureOptionsTest, WithTheExportSwitchedOffEveryCaptureReadsPlainText) {
    // The diagnostics switch decides only whether the probe is recorded, not what is read: both
    // rounds read plain text, and only the second adds a line saying "disabled".
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "probe diagnostics on" : "probe diagnostics off");
        MurlaAppStateTestAccess::setFocusedSelectionExport(*state, false, probe);
        // Events pile up over the rounds, so the count before the capture is subtracted.
        const std::size_t before = activity("focused_selection_export.live_probe").size();
        capture();
        ASSERT_FALSE(readOptions.empty());
        EXPECT_EQ(readOptions.back(), SelectionCaptureOptions::plainTextOnly());
        EXPECT_EQ(activity("focused_selection_export.live_probe").size() - before, probe ? 1U : 0U);
        if (probe) {
            EXPECT_EQ(activity("focused_selection_export.live_probe").front(), "disabled");
        }
    }
    EXPECT_TRUE(gateTargets.empty()) << "no gate is made while the export is off";
}

TEST_F(CaptureOptionsTest, AReadyExportResolvesOffTheMainThreadAndRecordsTheProbe) {
    // Export and diagnostics are both on and the editor is on the allow list, so the capture must
    // ask the gate before it reads.
    MurlaAppStateTestAccess::setFocusedSelectionExport(*state, true, true);
    capture();
    ASSERT_EQ(gateTargets.size(), 1U);
    ASSERT_TRUE(gateTargets[0]);
    EXPECT_EQ(gateTargets[0]->pid, kEditorPid);
    ASSERT_EQ(gateRequests.size(), 1U);
    // The request carries the authorisation that was found for this very target. The gate does not
    // look it up, so a wrong value here would let an application be asked to copy without consent.
    EXPECT_EQ(gateRequests[0],
              (FocusedSelectionExportCopyCommandPipelineRequest{
                  true,
                  FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget,
                  RichSelectionCapturePolicy::metadataOnly,
                  true,
                  {true, false}}));
    ASSERT_EQ(readOptions.size(), 1U);
    EXPECT_EQ(readOptions[0], exported) << "the read uses what the gate answered";
    EXPECT_EQ(activity("focused_selection_export.live_probe"),
              std::vector<std::string>{"metadata_inventory_captured items=1 flavors=2"});

    // An application off the allow list is never asked to copy.
    state->setFocusedSelectionExportAllowed(false, "org.example.editor", std::nullopt);
    capture();
    // The count stays at 1: with the authorisation withdrawn, the capture goes back to plain text
    // before a gate is made.
    EXPECT_EQ(gateTargets.size(), 1U);
    EXPECT_EQ(readOptions.back(), SelectionCaptureOptions::plainTextOnly());
    EXPECT_EQ(activity("focused_selection_export.live_probe").front(),
              "explicit_authorization_required");
}

TEST_F(RewriteLoopTest, NativeUsageKindAndProtectedInputCounts) {
    // The address in this text is what gets replaced by a placeholder before the model sees it.
    nextSelection = selection("mail ana@example.com today");
    capture(WritingActionKind::native);
    advance(1s);
    ASSERT_EQ(rewriter->calls.size(), 1U);
    // The model sees a placeholder, never the address, and the usage counts what it saw.
    EXPECT_EQ(rewriter->calls[0].text.find("ana@example.com"), std::string::npos);
    EXPECT_EQ(activity("selection.protected_placeholders").size(), 1U);
    EXPECT_EQ(usageKinds(), std::vector<std::string>{"selection.native.local"});
    // The placeholder need not be as long as the address, so the expected count is taken from the
    // text the rewriter received and not from the selection.
    EXPECT_EQ(state->usageLedgerEvents.value().front().inputCharacterCount,
              static_cast<std::int64_t>(rewriter->calls[0].text.size()));
    // No answer is queued, so the rewriter returns the text with its placeholder, and the address
    // must be put back in the proposal.
    EXPECT_EQ(state->proposedText.value(), "mail ana@example.com today");
}

TEST_F(RewriteLoopTest, ARebuildThatLosesAPlaceholderFails) {
    nextSelection = selection("mail ana@example.com today");
    // This answer has dropped the placeholder. Showing it would offer the user a text from which
    // the address has silently vanished, so the rewrite must end in an error.
    rewriter->answers.push_back("mail today");
    capture();
    advance(1s);
    EXPECT_EQ(state->loopState.value(),
              EditLoopState::error("Murla skipped this rewrite because protected references "
                                   "changed during rewriting."));
    EXPECT_EQ(activity("selection.protected_placeholders.failed"),
              std::vector<std::string>{"placeholder integrity check failed"});
    EXPECT_FALSE(state->integrationHasActiveSurface.value());
}

TEST_F(RewriteLoopTest, CapturesRightAfterAnApplyDoNothing) {
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    // While the apply runs.
    capture();
    EXPECT_EQ(state->loopState.value(), EditLoopState::applying());
    // Answering the paste settles the state, so the loop is idle when the call returns and the
    // 0.75 s begin here.
    applyCompletions.back()(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    // Within 0.75 s after it ended: nothing, not even a status.
    state->statusMessage.set("unchanged");
    advance(500ms);
    capture();
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    EXPECT_EQ(state->statusMessage.value(), "unchanged");
    // The one read belongs to previewOf; neither the capture during the apply nor the one after it
    // reached the reader.
    EXPECT_EQ(readSources.size(), 1U);
    // 500 ms and 300 ms make 800 ms since the apply ended, just past the 0.75 s, so this capture
    // reads again.
    advance(300ms);
    capture();
    EXPECT_EQ(readSources.size(), 2U);
}

TEST_F(RewriteLoopTest, WithoutAccessibilityTheEarlierReviewIsClearedAndTheErrorShown) {
    previewOf("Their going home.", "They're going home.");
    accessibility.setTrusted(false);
    // Counted after the preview is up, so that only hides caused by the refused capture are seen.
    const int hidesBefore = panelHides;
    capture();
    EXPECT_GT(panelHides, hidesBefore);
    // An old proposal must not stay behind the error, since it could otherwise still be applied to
    // a selection the program can no longer check.
    EXPECT_EQ(state->proposedText.value(), "");
    EXPECT_EQ(state->loopState.value(),
              EditLoopState::error("Accessibility permission is required to read selected text."));
    EXPECT_EQ(state->statusMessage.value(), "Grant Accessibility to edit selected text.");
    EXPECT_FALSE(state->canApplyRewritePreview());
}

TEST_F(RewriteLoopTest, ASecondCaptureDisownsTheFirst) {
    // With ten seconds per generation, the first rewrite is still waiting when the second capture
    // starts.
    rewriter->delay = 10s;
    rewriter->answers = {"first answer", "second answer"};
    nextSelection = selection("first selection");
    capture();
    nextSelection = selection("second selection");
    capture();
    // Eleven seconds take both generations past their end. If the first had only been forgotten
    // and not cancelled, its answer would arrive in this span too.
    advance(11s);
    EXPECT_EQ(rewriter->cancellations, 1);
    EXPECT_EQ(state->selectedText.value(), "second selection");
    EXPECT_EQ(state->proposedText.value(), "second answer");
    // The cancelled rewrite leaves no usage event; only the one that reached the preview is
    // counted.
    EXPECT_EQ(usageKinds().size(), 1U);
}

TEST_F(RewriteLoopTest, ASecondCaptureThatFailsBeforeItsSessionLeavesNothingToApply) {
    rewriter->delay = 10s;
    rewriter->answers = {"first answer"};
    nextSelection = selection("first selection");
    capture();
    // The second capture fails in the read itself, before it has a session that could replace the
    // first one. The first rewrite must be disowned at the press, not when a new session begins.
    readFailure =
        std::make_exception_ptr(SelectionReaderError(SelectionReaderError::Case::noSelectedText));
    capture();
    EXPECT_EQ(state->loopState.value(),
              EditLoopState::error("Select text first, then invoke Murla."));
    advance(11s);
    // The first rewrite's late answer must not become a preview of the old selection.
    EXPECT_EQ(state->loopState.value(),
              EditLoopState::error("Select text first, then invoke Murla."));
    EXPECT_EQ(state->proposedText.value(), "");
    EXPECT_FALSE(state->canApplyRewritePreview());
}

TEST_F(RewriteLoopTest, TheWatchdogEndsALocalRewriteThatTakesTooLong) {
    // Far longer than the limit, so it is the watchdog and not the model that ends the rewrite.
    // The limit shows as 75 s: still rewriting after 74, idle one second later.
    rewriter->delay = 200s;
    capture();
    advance(74s);
    EXPECT_EQ(state->loopState.value(), EditLoopState::rewriting());
    advance(1s);
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    EXPECT_EQ(state->statusMessage.value(),
              "Local model tiny-rewrite is taking too long to prepare. Try qwen2.5-1.5b or restart "
              "Murla before using this model again.");
    EXPECT_EQ(activity("selection.edit.timeout"),
              std::vector<std::string>{"mode=local action=edit model=tiny-rewrite"});
    // The generation was stopped and recorded nothing.
    EXPECT_EQ(rewriter->cancellations, 1);
    EXPECT_TRUE(usageKinds().empty());
}

TEST_F(RewriteLoopTest, WithoutALimitNoWatchdogRuns) {
    // Zero means no limit. The 100 s that follow are well past the 75 s at which the default limit
    // would have ended the rewrite.
    test::Internals::rewritePreviewTimeoutSeconds(*state) = 0;
    rewriter->delay = 100s;
    capture();
    advance(100s);
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_TRUE(activity("selection.edit.timeout").empty());
}

// Pressed right after another window came to the front, before the news of that activation
// reached the program: the selection is read from the window the user is in.
TEST_F(RewriteLoopTest, ACaptureBeforeTheNewsOfANewFrontWindowReadsThatWindow) {
    rewriter->answers.push_back("I'm testing how it works.");
    // Changes what the next question about the front window is answered, without an activation
    // event. The state still believes the editor is in front.
    workspace.queueFrontmost(kOtherPid);
    capture();
    ASSERT_EQ(readSources.size(), 1u);
    ASSERT_TRUE(readSources[0]);
    EXPECT_EQ(readSources[0]->pid, kOtherPid);
    // The name shown to the user must follow the same window as the read, otherwise the review
    // would name the editor for a text from the other application.
    EXPECT_EQ(state->previousAppName.value(), "Other");
}

// The same while the window manager names no window for a moment, between taking the focus from
// one window and giving it to the next.
TEST_F(RewriteLoopTest, ACaptureWhileTheWindowManagerSwitchesWindowsReadsTheNewWindow) {
    rewriter->answers.push_back("I'm testing how it works.");
    // Each queued value answers one question. The first two answers name no window, so the capture
    // has to ask again before it learns of the other application.
    workspace.queueFrontmost(std::nullopt);
    workspace.queueFrontmost(std::nullopt);
    workspace.queueFrontmost(kOtherPid);
    capture();
    // The capture waits a little between questions, so time has to move. Five steps of 20 ms give
    // it 100 ms, enough to use up the two empty answers.
    for (int poll = 0; poll < 5; ++poll) {
        advance(20ms);
    }
    ASSERT_EQ(readSources.size(), 1u);
    ASSERT_TRUE(readSources[0]);
    EXPECT_EQ(readSources[0]->pid, kOtherPid);
}

TEST_F(RewriteLoopTest, APreviewArrivingWhileAnotherApplicationIsInFrontIsCopyOnly) {
    rewriter->answers.push_back("They're going home.");
    // The selection comes without an apply context, so even a return to the editor could not make
    // this result applicable.
    nextSelection = selection("Their going home.", kEditorPid, false);
    capture();
    workspace.bringToFront(kOtherPid);
    settle();
    advance(1s);
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_TRUE(state->rewritePreviewCopyOnly.value());
    // The panel must not come up over an application the user has moved on to. The result is kept
    // all the same, and Copy still works.
    EXPECT_EQ(panelShows, 0);
    EXPECT_EQ(state->statusMessage.value(),
              "This app does not expose a safe selection range. Use Copy, then paste manually.");
    EXPECT_FALSE(state->canApplyRewritePreview());
    EXPECT_TRUE(state->copyRewritePreviewText());
}

TEST_F(RewriteLoopTest, AnUnchangedTranslationSaysSo) {
    // No answer is queued, so the rewriter gives the selection back word for word, which is the
    // case the message is for.
    nextSelection = selection("The quarterly numbers look fine");
    capture(WritingActionKind::translate);
    advance(1s);
    EXPECT_EQ(state->statusMessage.value(), "Translation returned unchanged.");
}

TEST_F(RewriteLoopTest, ARewriterFailureEndsInErrorWithoutUsage) {
    rewriter->failWith = "model file is damaged";
    capture();
    // The failure is thrown only after the one-second delay, when the state is already rewriting.
    advance(1s);
    EXPECT_EQ(state->loopState.value(), EditLoopState::error("model file is damaged"));
    EXPECT_EQ(state->statusMessage.value(), "model file is damaged");
    EXPECT_TRUE(usageKinds().empty());
    EXPECT_FALSE(state->integrationHasActiveSurface.value());
}

// Each press of a writing-action key ends in exactly one lifecycle line, whether it reached the
// panel, was ignored at the gate, failed or gave way to a newer press.
TEST_F(RewriteLoopTest, EveryPressEndsInOneLifecycleLine) {
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    // Takes the lines gathered so far and empties the list, so each check sees only what happened
    // since the previous one. An extra line fails the check as surely as a missing one.
    auto ended = [&lifecycle](std::vector<std::string> expected) {
        const auto seen = std::exchange(lifecycle, {});
        return seen == expected ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << ::testing::PrintToString(seen);
    };

    previewOf("Their going home.", "They're going home.");
    EXPECT_TRUE(ended({"rewrite ended outcome=shown reason=none"}));

    state->applyPreview();
    capture();
    EXPECT_TRUE(ended({"rewrite ended outcome=ignored reason=apply_in_flight"}));
    applyCompletions.back()(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    // The apply has just ended, so this press falls within the 0.75 s and is ignored for another
    // reason than the one before it. Its line follows the apply's own.
    capture();
    EXPECT_TRUE(ended({"apply ended outcome=inserted reason=none",
                       "rewrite ended outcome=ignored reason=apply_settling"}));
    // Takes the test past the 0.75 s; otherwise the next press would be ignored as settling and
    // never reach the accessibility check.
    advance(1s);

    accessibility.setTrusted(false);
    capture();
    EXPECT_TRUE(ended({"rewrite ended outcome=failed reason=accessibility_unavailable"}));
    accessibility.setTrusted(true);

    readFailure =
        std::make_exception_ptr(SelectionReaderError(SelectionReaderError::Case::noFocusedElement));
    capture();
    EXPECT_TRUE(ended({"rewrite ended outcome=failed reason=no_focused_element"}));
    // The lifecycle line holds a short code, while the user sees the error's own message. Both
    // must come from the same failure.
    EXPECT_EQ(state->statusMessage.value(),
              SelectionReaderError(SelectionReaderError::Case::noFocusedElement).userMessage());
    readFailure = nullptr;

    rewriter->delay = 10s;
    // Two presses with nothing in between. The first gives way at once, so its line comes before
    // the one for the second, which is shown ten seconds later.
    capture();
    capture();
    advance(11s);
    EXPECT_TRUE(ended({"rewrite ended outcome=superseded reason=newer_press",
                       "rewrite ended outcome=shown reason=none"}));

    capture();
    // The target quits while the rewrite is waiting. The later advance shows that the abandoned
    // generation adds no second line.
    workspace.terminate(kEditorPid);
    settle();
    advance(11s);
    EXPECT_TRUE(ended({"rewrite ended outcome=failed reason=context_changed"}));
    // The target was terminated above, so it must be registered and in front again before the next
    // presses can read from it.
    workspace.addApplication({kEditorPid, "org.example.editor", "Editor", std::nullopt});
    workspace.bringToFront(kEditorPid);
    settle();

    rewriter->delay = 200s;
    capture();
    advance(80s);
    EXPECT_TRUE(ended({"rewrite ended outcome=failed reason=timed_out"}));

    rewriter->delay = 1s;
    rewriter->failWith = "model file is damaged";
    capture();
    advance(2s);
    ASSERT_EQ(lifecycle.size(), 1U);
    // Only the beginning is compared; the class name that follows is left open.
    EXPECT_TRUE(lifecycle[0].starts_with("rewrite ended outcome=failed reason=error error_class="))
        << lifecycle[0];
    lifecycle.clear();

    state->dictationState.set(DictationLoopState::recording());
    // The other presses call captureAndRewriteSelection directly. This one goes through the
    // hotkey's entry point, with a dictation under way.
    state->startWritingActionFromHotKey(WritingActionKind::edit);
    settle();
    EXPECT_TRUE(ended({"rewrite ended outcome=ignored reason=dictation_active"}));
}

// News of an earlier activation can reach the program after the key went down (the desktop
// reports activations from a thread of its own): the window the window manager names at the
// press is the one addressed.
TEST_F(RewriteLoopTest, APressAddressesTheWindowInFrontWhateverOlderNewsArrivesMeanwhile) {
    // The state has by now been told that the other application is in front, while the next
    // question will be answered with the editor. The two sources of knowledge disagree on purpose.
    workspace.bringToFront(kOtherPid);
    settle();
    workspace.queueFrontmost(kEditorPid);
    // The news of the switch to the other window, made before the press, arrives while the
    // program asks which window is in front.
    workspace.onNextFrontmostQuestion([this] {
        // The event comes in the middle of the question, the worst moment: a capture that took its
        // target from the last activation would read from the other application.
        workspace.applicationActivated().emit(
            {kOtherPid, "org.example.other", "Other", std::nullopt});
    });
    rewriter->answers.push_back("They're going home.");
    nextSelection = selection("Their going home.");
    capture();
    ASSERT_EQ(readSources.size(), 1U);
    ASSERT_TRUE(readSources[0]);
    EXPECT_EQ(readSources[0]->pid, kEditorPid);
    advance(1s);
    EXPECT_EQ(state->rewriteTargetAppName(), "Editor");
}

// ---- Teardown at context boundaries
// --------------------------------------------------------------

TEST_F(RewriteLoopTest, Boundaries) {
    // Another application in front keeps the result for Copy.
    previewOf("Their going home.", "They're going home.");
    workspace.bringToFront(kOtherPid);
    settle();
    EXPECT_TRUE(state->rewritePreviewCopyOnly.value());
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_EQ(state->statusMessage.value(),
              "Selection context changed. Your result remains available to copy.");

    // The target itself in front changes nothing.
    workspace.bringToFront(kEditorPid);
    settle();
    // A new capture replaces the copy-only review, so the check below starts from one that can be
    // applied again.
    previewOf("Their going home.", "They're going home.");
    workspace.bringToFront(kEditorPid);
    settle();
    EXPECT_FALSE(state->rewritePreviewCopyOnly.value());

    // Another application quitting does nothing; the target quitting ends the review.
    workspace.terminate(kOtherPid);
    // The loop must stay in preview here. The termination is matched against the target, not taken
    // as the end of any review.
    settle();
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    workspace.terminate(kEditorPid);
    settle();
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    EXPECT_EQ(state->statusMessage.value(),
              "Target app closed. Run Murla again after selecting text.");
}

TEST_F(RewriteLoopTest, WithoutAReviewBoundariesShowNothing) {
    // Cleared first, so that a message from either boundary would show.
    state->statusMessage.set("");
    state->handleRewritePreviewPrivacyBoundary();
    state->handleRewritePreviewTerminationBoundary(
        {kEditorPid, "org.example.editor", "Editor", std::nullopt});
    EXPECT_EQ(state->statusMessage.value(), "");
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
}

TEST_F(RewriteLoopTest, ABoundaryDuringAnApplyCancelsIt) {
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    state->handleRewritePreviewPrivacyBoundary();
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    // The sender may already be at work in the target, so going back to idle is not enough: the
    // token is how it learns to stop.
    EXPECT_TRUE(applyRequests.back().cancellationToken->isCancelled());
    EXPECT_EQ(activity("selection.apply.cancelled"),
              std::vector<std::string>{"Preview invalidated because its target context changed"});
    // The late outcome changes nothing, and captures wait 0.75 s.
    applyCompletions.back()(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    EXPECT_TRUE(activity("selection.apply.accessibility_value_write_confirmed").empty());
    // A cancelled apply also holds off captures, since its paste may still be under way; the count
    // of 1 is the read made for the preview.
    capture();
    EXPECT_EQ(readSources.size(), 1U);
}

// ---- Accepting ---------------------------------------------------------------------------------

TEST_F(RewriteLoopTest, AcceptHandsTheTextToTheVerifiedPaste) {
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    EXPECT_EQ(state->loopState.value(), EditLoopState::applying());
    ASSERT_EQ(applyRequests.size(), 1U);
    const AcceptedRewritePreviewApplyRequest& request = applyRequests[0];
    // The request carries what is needed to write and to check the target: the accepted text, the
    // process and its name, and the selection context it was read from.
    EXPECT_EQ(request.receiptCandidate.acceptedText, "They're going home.");
    EXPECT_EQ(request.receiptCandidate.targetProcessID, kEditorPid);
    EXPECT_EQ(request.receiptCandidate.targetAppName, "Editor");
    EXPECT_EQ(request.selectionContext.targetProcessID, std::optional<pid_t>(kEditorPid));
    // No silent fallback to the clipboard: when the paste cannot be done, the user is told and
    // decides about copying.
    EXPECT_FALSE(request.allowCopyFallback);
    // Accepting twice does nothing.
    state->applyPreview();
    EXPECT_EQ(applyRequests.size(), 1U);
}

TEST_F(RewriteLoopTest, PreflightReasons) {
    // One way to make a preview impossible to apply. arrange breaks a single condition after the
    // preview is up, and reason is the code expected in the event and in the lifecycle line.
    struct Case {
        std::string name;
        std::function<void(MurlaAppState&)> arrange;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"copy only", [](MurlaAppState& s) { s.rewritePreviewCopyOnly.set(true); },
         "target_unavailable"},
        {"dead target", [this](MurlaAppState&) { workspace.terminate(kEditorPid); },
         "target_unavailable"},
        {"missing context", [](MurlaAppState& s) { s.selectedTextApplyContext.set(std::nullopt); },
         "selection_context_missing"},
        {"other process",
         [](MurlaAppState& s) {
             // Only the process in the context is changed, while the review still targets the
             // editor. The disagreement between them is what must be caught.
             auto context = s.selectedTextApplyContext.value();
             context->targetProcessID = kOtherPid;
             s.selectedTextApplyContext.set(context);
         },
         "target_mismatch"},
        {"no change", [](MurlaAppState& s) { s.proposedText.set(s.selectedText.value()); },
         "selection_context_missing"},
        {"capture only surface",
         [](MurlaAppState& s) {
             s.integrationSupportLevel.set(IntegrationSupportLevel::captureOnly);
         },
         "selection_context_missing"},
    };
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    for (const Case& c : cases) {
        lifecycle.clear();
        // The "dead target" case leaves the editor terminated, so each round registers it and
        // brings it to the front before asking for a preview.
        workspace.addApplication({kEditorPid, "org.example.editor", "Editor", std::nullopt});
        workspace.bringToFront(kEditorPid);
        settle();
        previewOf("Their going home.", "They're going home.");
        c.arrange(*state);
        const int shows = panelShows;
        state->applyPreview();
        // A refused accept keeps the review, so the result can still be copied.
        EXPECT_EQ(state->loopState.value(), EditLoopState::preview()) << c.name;
        EXPECT_EQ(activity("selection.apply.failed." + c.reason).size(), 1U) << c.name;
        EXPECT_EQ(lifecycle,
                  (std::vector<std::string>{"rewrite ended outcome=shown reason=none",
                                            "apply ended outcome=failed reason=" + c.reason}))
            << c.name;
        EXPECT_EQ(state->statusMessage.value(),
                  "Could not safely restore the original selection. Use Copy, then paste manually.")
            << c.name;
        EXPECT_EQ(state->integrationLastDiagnosticCode.value(),
                  std::optional(IntegrationDiagnosticCode::selectionChanged))
            << c.name;
        // The accept is refused and the panel comes up once more, so that the reason can be seen.
        EXPECT_EQ(panelShows, shows + 1) << c.name;
        // The refusal comes before the sender is called, so the target has not been touched.
        EXPECT_TRUE(applyRequests.empty()) << c.name;
        // The review and the events are cleared so that the next case counts from nothing; several
        // cases share the same reason, and the check expects exactly one event.
        state->dismissPreview();
        state->telemetryEvents.set({});
    }
}

TEST_F(RewriteLoopTest, Outcomes) {
    // An answer from the paste sender and what it must lead to: the loop state, the diagnostic
    // code, the telemetry event, the status text and the lifecycle line.
    struct Case {
        PasteOutcome outcome;
        EditLoopState loop;
        std::optional<IntegrationDiagnosticCode> code;
        std::string kind;
        std::string summary;
        std::string status;
        // True where the text was written or may have been, false where the target was left alone.
        // After a possible write, a quick second press could read a selection that is still
        // changing.
        bool suppressesCapture;
        bool copyOnlyKept;  // the result kept for Copy without an apply context
        std::string ending; // the lifecycle line: where the text went
    };
    using K = PasteOutcome::Kind;
    using C = IntegrationDiagnosticCode;
    // The cases fall into three groups. A confirmed write ends the review. A doubtful one keeps
    // the text but takes away Apply, since a second write could insert it twice. A refusal before
    // writing keeps the review, and the clipboard fallback ends it.
    const std::vector<Case> cases{
        {PasteOutcome::of(K::accessibilityValueReplaced), EditLoopState::idle(), std::nullopt,
         "selection.apply.accessibility_value_write_confirmed",
         "Selection value replaced through Accessibility", "", true, false,
         "apply ended outcome=inserted reason=none"},
        {PasteOutcome::of(K::pasteShortcutSent), EditLoopState::idle(), std::nullopt,
         "selection.apply.paste_shortcut_confirmed",
         "Paste shortcut result confirmed through Accessibility read-back", "", true, false,
         "apply ended outcome=inserted reason=none"},
        {PasteOutcome::unverified(PasteShortcutVerificationFailure::conflicting),
         EditLoopState::preview(), C::verificationFailed,
         "selection.apply.failed.paste_result_unverified",
         "Paste shortcut sent, but target read-back was conflicting",
         "Paste was sent to Editor, but Murla could not confirm the change. Check the target "
         "before copying this result.",
         true, true, "apply ended outcome=unverified reason=conflicting"},
        {PasteOutcome::of(K::accessibilityValueReplacementIndeterminate), EditLoopState::preview(),
         C::verificationFailed, "selection.apply.failed.accessibility_value_write_indeterminate",
         "Accessibility value write could not be confirmed; paste fallback suppressed",
         "The edit may have been applied. Check the target before copying this result.", true, true,
         "apply ended outcome=unverified reason=none"},
        {PasteOutcome::unavailable(SelectionApplyFailureReason::selectedTextMismatch),
         EditLoopState::preview(), C::selectionChanged,
         "selection.apply.failed.selected_text_mismatch",
         "Paste unavailable: selected_text_mismatch",
         "Could not safely restore the original selection. Use Copy, then paste manually.", false,
         false, "apply ended outcome=failed reason=selected_text_mismatch"},
        {PasteOutcome::unavailable(SelectionApplyFailureReason::targetUnavailable),
         EditLoopState::preview(), C::targetUnavailable,
         "selection.apply.failed.target_unavailable", "Paste unavailable: target_unavailable",
         "Could not safely restore the original selection. Use Copy, then paste manually.", false,
         false, "apply ended outcome=failed reason=target_unavailable"},
        // Refused before any write for what writing it would lose: the review keeps the text for
        // Copy and says what that is.
        {PasteOutcome::unavailable(SelectionApplyFailureReason::changeCrossesFormatting),
         EditLoopState::preview(), C::selectionChanged,
         "selection.apply.failed.change_crosses_formatting",
         "Paste unavailable: change_crosses_formatting",
         "Not applied: this change spans text with different formatting (bold, italic, a link or "
         "another font), which writing it would lose. Use Copy, then paste manually.",
         false, false, "apply ended outcome=failed reason=change_crosses_formatting"},
        {PasteOutcome::unavailable(SelectionApplyFailureReason::changeLosesObject),
         EditLoopState::preview(), C::selectionChanged,
         "selection.apply.failed.change_loses_object", "Paste unavailable: change_loses_object",
         "Not applied: this change would remove or move an image, a field, a link or another "
         "object in the text. Use Copy, then paste manually.",
         false, false, "apply ended outcome=failed reason=change_loses_object"},
        {PasteOutcome::of(K::copiedFallback), EditLoopState::idle(), C::mutationNotVerifiable,
         "selection.apply", "Copied fallback", "Copied to clipboard for manual paste.", false,
         false, "apply ended outcome=copied_to_clipboard reason=none"},
    };
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    for (const Case& c : cases) {
        previewOf("Their going home.", "They're going home.");
        state->applyPreview();
        // Cleared after the accept, which drops the line for the shown preview and leaves only the
        // ending of the apply to compare.
        lifecycle.clear();
        applyCompletions.back()(c.outcome);
        const std::string name(c.kind);
        EXPECT_EQ(state->loopState.value(), c.loop) << name;
        EXPECT_EQ(state->integrationLastDiagnosticCode.value(), c.code) << name;
        EXPECT_EQ(activity(c.kind), std::vector<std::string>{c.summary}) << name;
        EXPECT_EQ(state->statusMessage.value(), c.status) << name;
        EXPECT_EQ(lifecycle, std::vector<std::string>{c.ending}) << name;
        // Compares the current time with the moment until which captures are held back, so
        // suppression is checked without starting another capture.
        EXPECT_EQ(state->services.currentDate() <
                      test::Internals::acceptedRewritePreviewSuppressCaptureUntil(*state),
                  c.suppressesCapture)
            << name;
        if (c.copyOnlyKept) {
            EXPECT_EQ(state->proposedText.value(), "They're going home.") << name;
            // With the context gone, Apply has nothing to write to; only Copy is left for a result
            // that may already be in the target.
            EXPECT_FALSE(state->selectedTextApplyContext.value()) << name;
            EXPECT_EQ(state->integrationSupportLevel.value(), IntegrationSupportLevel::copyOnly)
                << name;
            EXPECT_FALSE(state->canApplyRewritePreview()) << name;
        }
        // A second answer to the same apply changes nothing.
        const auto events = state->telemetryEvents.value().size();
        applyCompletions.back()(PasteOutcome::of(K::pasteShortcutSent));
        EXPECT_EQ(state->telemetryEvents.value().size(), events) << name;
        EXPECT_EQ(lifecycle.size(), 1U) << name;
        state->dismissPreview();
        state->telemetryEvents.set({});
        // Longer than the 0.75 s, so the previewOf of the next case is not swallowed.
        advance(1s);
    }
}

TEST_F(RewriteLoopTest, ASenderThatNeverAnswersTimesOutAtEightSeconds) {
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    // 100 ms short of the limit the apply must still be running; the next 100 ms reach 8 s exactly
    // and end it.
    advance(7900ms);
    EXPECT_EQ(state->loopState.value(), EditLoopState::applying());
    advance(100ms);
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_TRUE(applyRequests[0].cancellationToken->isCancelled());
    EXPECT_EQ(state->statusMessage.value(), "Apply timed out. Use Copy, then paste manually.");
    EXPECT_EQ(state->integrationLastDiagnosticCode.value(),
              std::optional(IntegrationDiagnosticCode::mutationTimedOut));
    // The paste reports success after the time-out. The user has already been told otherwise, so
    // the late answer changes neither the loop state nor the lifecycle lines.
    applyCompletions[0](PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"rewrite ended outcome=shown reason=none",
                                                   "apply ended outcome=failed reason=timed_out"}));
}

TEST_F(RewriteLoopTest, ARetryIsNotExpiredByTheFirstAttemptsTimer) {
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    advance(1s);
    applyCompletions[0](
        PasteOutcome::unavailable(SelectionApplyFailureReason::selectedTextMismatch));
    // Counted from the first accept, the failure came at 1 s and the retry starts at 3 s. The
    // first timer is due at 8 s and the retry's own at 11 s, while the two advances below stop at
    // 8.5 s and 11 s.
    advance(2s);
    state->applyPreview();
    ASSERT_EQ(applyRequests.size(), 2U);
    // The first attempt's timer fires 8 s after it began: the retry goes on.
    advance(5500ms);
    EXPECT_EQ(state->loopState.value(), EditLoopState::applying());
    EXPECT_FALSE(applyRequests[1].cancellationToken->isCancelled());
    // Its own timer still fires 8 s after the retry began.
    advance(2500ms);
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    // One event in total: the first attempt failed for its own reason and must not be reported as
    // timed out as well.
    EXPECT_EQ(activity("selection.apply.timeout").size(), 1U);
}

// ---- Review commands --------------------------------------------------------------------------

TEST_F(RewriteLoopTest, FlippingAChangeTwiceRestoresTheProposal) {
    previewOf("Their going home now", "They're going home today");
    const std::string proposed = state->proposedText.value();
    std::vector<int> changed;
    for (const auto& hunk : state->diffHunks.value()) {
        // Only changed hunks can be flipped. Their identifiers are collected beforehand, so the
        // loops below do not walk the state's list while toggling alters the state.
        if (hunk.isChanged()) {
            changed.push_back(hunk.id);
        }
    }
    ASSERT_FALSE(changed.empty());
    state->toggleDiffHunk(changed[0]);
    EXPECT_NE(state->proposedText.value(), proposed);
    // The keyboard focus follows the flipped hunk, so that a second press acts on the same change.
    EXPECT_EQ(state->rewritePreviewKeyboardFocus.value(),
              std::optional(RewritePreviewFocusTarget::hunk(changed[0])));
    state->toggleDiffHunk(changed[0]);
    EXPECT_EQ(state->proposedText.value(), proposed);
    EXPECT_TRUE(state->rejectedDiffHunkIDs.value().empty());

    // Rejecting every change gives back the selection: nothing left to apply.
    for (int id : changed) {
        // The two flips above cancelled out, so one toggle for each identifier rejects them all.
        state->toggleDiffHunk(id);
    }
    EXPECT_EQ(state->proposedText.value(), state->selectedText.value());
    EXPECT_FALSE(state->canApplyRewritePreview());
    // The focus plan is made from the current state: Apply drops out when nothing would change,
    // while Copy remains because there is still text.
    const auto plan = state->rewritePreviewFocusPlan();
    EXPECT_FALSE(plan.contains(RewritePreviewFocusTarget::apply()));
    EXPECT_TRUE(plan.contains(RewritePreviewFocusTarget::copy()));
}

TEST_F(RewriteLoopTest, TogglingAnUnchangedHunkChangesNothing) {
    previewOf("Their going home now", "They're going home now");
    // No hunk is expected to have the identifier -1, so the assertion below stops the test if the
    // two texts share no unchanged part.
    int unchanged = -1;
    for (const auto& hunk : state->diffHunks.value()) {
        if (!hunk.isChanged()) {
            unchanged = hunk.id;
        }
    }
    ASSERT_NE(unchanged, -1);
    // Focus is set somewhere else first, so a toggle that wrongly moved it to the hunk would be
    // seen.
    state->rewritePreviewKeyboardFocus.set(RewritePreviewFocusTarget::reject());
    state->toggleDiffHunk(unchanged);
    EXPECT_EQ(state->rewritePreviewKeyboardFocus.value(),
              std::optional(RewritePreviewFocusTarget::reject()));
    EXPECT_TRUE(state->rejectedDiffHunkIDs.value().empty());
}

// The window manager reports the panel's activation late, once the accept has already hidden it:
// this application coming to the front is not the user leaving the target.
TEST_F(RewriteLoopTest, ThisApplicationActivatedDuringAnApplyLetsItFinish) {
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    ASSERT_EQ(state->loopState.value(), EditLoopState::applying());
    // The boundary handler is called directly with this program's own process, the one activation
    // that must not count as leaving the target.
    state->handleRewritePreviewActivationBoundary(
        {workspace.ownPid(), "app.murla.Murla", "Murla", std::nullopt});
    EXPECT_FALSE(applyRequests.back().cancellationToken->isCancelled());
    EXPECT_TRUE(activity("selection.apply.cancelled").empty());
    applyCompletions.back()(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    settle();
    EXPECT_EQ(activity("selection.apply.accessibility_value_write_confirmed").size(), 1U);

    // Another application coming to the front during an apply still keeps the result for Copy.
    advance(1s);
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    state->handleRewritePreviewActivationBoundary(
        {kOtherPid, "org.example.other", "Other", std::nullopt});
    EXPECT_TRUE(applyRequests.back().cancellationToken->isCancelled());
    EXPECT_TRUE(state->rewritePreviewCopyOnly.value());
}

TEST_F(RewriteLoopTest, CopyRejectAndDismiss) {
    previewOf("Their going home.", "They're going home.");
    EXPECT_TRUE(state->copyRewritePreviewText());
    settle();
    EXPECT_EQ(clipboard, std::vector<std::string>{"They're going home."});
    EXPECT_EQ(state->statusMessage.value(), "Accepted text copied.");

    // With nothing to copy, the command reports false and leaves the status alone, so it cannot
    // claim that text was copied.
    state->proposedText.set("");
    state->statusMessage.set("");
    EXPECT_FALSE(state->copyRewritePreviewText());
    EXPECT_EQ(state->statusMessage.value(), "");

    state->rejectPreview();
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    EXPECT_EQ(state->statusMessage.value(), "Rejected.");
    // Rejecting removes the result altogether, so there is nothing left for Copy.
    EXPECT_FALSE(state->copyRewritePreviewText());

    // Dismiss during an apply: the token goes, the late answer is ignored.
    previewOf("Their going home.", "They're going home.");
    state->applyPreview();
    state->dismissPreview();
    EXPECT_TRUE(applyRequests.back().cancellationToken->isCancelled());
    EXPECT_EQ(activity("selection.apply.cancelled"),
              std::vector<std::string>{"Preview dismissed during accepted apply"});
    applyCompletions.back()(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
    // Dismissing is silent, and the late success must not put a message into a review that is
    // gone.
    EXPECT_EQ(state->statusMessage.value(), "");
}

TEST_F(RewriteLoopTest, ThePanelTargetOfACopyOnlyReviewIsNone) {
    previewOf("Their going home.", "They're going home.");
    EXPECT_EQ(state->rewritePreviewPanelTargetApp()->pid, kEditorPid);
    // The panel is tied to a target only while the result can be applied; a copy-only review must
    // not lead back to the editor.
    state->rewritePreviewCopyOnly.set(true);
    EXPECT_FALSE(state->rewritePreviewPanelTargetApp());
}

// ---- Receipt and undo on constructed records ----------------------------------------------------

class ReceiptTest : public RewriteLoopTest {
protected:
    // Builds a receipt as a confirmed apply might leave it. The recorded process can be made to
    // differ from the one in targetApp, which stands for an application that is no longer the same
    // launch.
    AppliedRewriteReceipt receipt(Timestamp expiresAt, pid_t recordedPid = kEditorPid) {
        AppliedRewriteReceipt r;
        r.id = Uuid::random();
        r.sessionID = Uuid::random();
        r.targetApp = {kEditorPid, "org.example.editor", "Editor", std::nullopt};
        r.targetProcessID = recordedPid;
        r.targetAppName = "Editor";
        r.acceptedText = "They're going home.";
        r.undoExpiresAt = expiresAt;
        return r;
    }
    // The sender answers before it returns, so tests can check the result without settle(). The
    // flag decides whether the undo counts as sent.
    void installUndoSender(bool sends) {
        state->services.rewritePreviewUndoSender = [this,
                                                    sends](std::optional<RunningApplication> target,
                                                           std::function<void(bool)> done) {
            undoTargets.push_back(target);
            done(sends);
        };
    }
    std::vector<std::optional<RunningApplication>> undoTargets;
};

TEST_F(ReceiptTest, UndoNeedsAnOpenWindowAndTheSameLaunch) {
    const Timestamp now = state->services.currentDate();
    // Expiry exactly at the current time already counts as past: the window is open only while the
    // expiry lies ahead.
    state->appliedRewriteReceipt.set(receipt(now));
    EXPECT_FALSE(state->canUndoAppliedRewrite());
    // Trying an expired undo marks it as expired instead of sending it, so the interface can tell
    // the user why nothing happened.
    state->performAppliedRewriteUndo();
    EXPECT_TRUE(state->appliedRewriteUndoExpired.value());

    state->appliedRewriteUndoExpired.set(false);
    // The time is fine here, ten seconds ahead. Only the process differs, which shows that this
    // check stands on its own.
    state->appliedRewriteReceipt.set(receipt(now + 10s, kOtherPid));
    EXPECT_FALSE(state->canUndoAppliedRewrite());

    state->appliedRewriteReceipt.set(receipt(now + 10s));
    EXPECT_TRUE(state->canUndoAppliedRewrite());
}

TEST_F(ReceiptTest, UndoThroughTheSender) {
    const Timestamp now = state->services.currentDate();
    // The receipt is used up in both rounds, whether or not the undo was sent. A failure therefore
    // points the user to the application's own menu and offers no second try.
    for (bool sends : {true, false}) {
        installUndoSender(sends);
        state->loopState.set(EditLoopState::applied());
        state->appliedRewriteReceipt.set(receipt(now + 10s));
        state->performAppliedRewriteUndo();
        EXPECT_EQ(state->loopState.value(), EditLoopState::idle());
        EXPECT_FALSE(state->appliedRewriteReceipt.value());
        EXPECT_EQ(state->statusMessage.value(),
                  sends ? "Undo sent to Editor."
                        : "Undo unavailable. Use Editor's Edit > Undo if needed.");
    }
    // Newest first: the failed second round comes before the successful first one.
    EXPECT_EQ(activity("selection.undo"),
              (std::vector<std::string>{"Undo shortcut unavailable for applied rewrite",
                                        "Undo shortcut sent for applied rewrite"}));
}

TEST_F(ReceiptTest, APendingUndoGoesThroughThePasteControllerEvenPastItsExpiry) {
    // The controller posts its port work to the blocking executor as plain work, which the
    // virtual-time check cannot tell from the main thread; its own tests cover where it runs.
    accessibility.failBlockingCallsOn(nullptr);
    workspace.failBlockingCallsOn(nullptr);
    // These fakes serve only the controller made below. The local clipboard hides the fixture's
    // list of the same name within this test.
    FakePasteboard clipboard;
    FakeKeySynth keys;
    PasteController controller({accessibility, workspace, clipboard, keys}, main, blocking);
    state->services.installPasteSenders(controller);
    // The review's replaceable sender plays no part in the offer's undo.
    state->services.rewritePreviewUndoSender = nullptr;
    // The offer expired ten seconds ago. Unlike the receipt's undo, this one does not look at the
    // expiry again when it is carried out.
    state->pendingUndo.set(
        PendingUndo{Uuid::random(),
                    RunningApplication{kEditorPid, "org.example.editor", "Editor", std::nullopt},
                    "Editor", state->services.currentDate() - 10s});
    state->performPendingUndo();
    // The offer is withdrawn at once, before the controller has done its work, so a second press
    // cannot send another undo.
    EXPECT_FALSE(state->pendingUndo.value());
    advance(1s);
    // Exactly one chord, Control and Z; a second one would take back an edit of the user's own.
    EXPECT_EQ(keys.posted(), (std::vector{KeyChord{virtual_key::z, KeyModifier::control}}));
    EXPECT_EQ(state->statusMessage.value(), "Undo sent to Editor.");
    EXPECT_EQ(activity("selection.undo"), std::vector<std::string>{"Undo shortcut sent"});
}

TEST_F(ReceiptTest, DismissingAReceiptKeepsAPreview) {
    previewOf("Their going home.", "They're going home.");
    // A receipt from an earlier apply can still be up when a new preview arrives. Closing it must
    // not reset the loop, which belongs to the preview.
    state->appliedRewriteReceipt.set(receipt(state->services.currentDate() + 10s));
    state->dismissAppliedRewriteReceipt();
    EXPECT_EQ(state->loopState.value(), EditLoopState::preview());
    EXPECT_FALSE(state->appliedRewriteReceipt.value());
}

} // namespace
} // namespace murla
