// The selection rewrite on its own, built from its ports with plain published values, a scripted
// local model, a rewrite history in a temporary folder and a verified paste the test answers: a
// Fix opens the review panel over its diff, an accept waits for the paste's read-back before the
// review ends, a refused press says why, and each outcome of the paste leaves its own review.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/state/StateServices.hpp"

#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "base/FileSystem.hpp"
#include "base/Preferences.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "integration/engine/EditorIntegrationEngine.hpp"
#include "platform/fake/FakeAccessibility.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "support/TempDir.hpp"
#include "support/state/HeldPaste.hpp"
#include "support/state/StandInTextModel.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace murla::rewrite_review_flow_test {
namespace {

// Drives a rewrite from the hot-key press to the end of its paste, with a harness that owns each
// published value, port and executor the flow is built on. A press reads the harness's selection,
// sends its text through the scripted model and lands in the published values, which the tests
// compare. An accept hands a request to the apply sender, which keeps a held paste, and the flow
// stays in its applying state until a test answers that paste. Both executors are manual, so a
// test has to settle the harness after each press, accept or answer before it checks anything.
constexpr pid_t kEditorPid = 42;

// The fake workspace, the press-time lookup and the previous-application port all hand out this
// one record, so the views of which application is in front agree on pid 42.
const RunningApplication kEditor{kEditorPid, "org.example.editor", "Editor", std::nullopt};

// Answers each rewrite at once with the next scripted text.
class ScriptedModel final : public test::StandInTextModel {
public:
    // Used from the front, one per rewrite. Once it is empty the model echoes its input, which
    // amounts to a rewrite that changes nothing.
    std::vector<std::string> answers;
    // Each text the model was asked to rewrite, in call order. An empty list after a press shows
    // that the press was refused before it reached the model.
    std::vector<std::string> inputs;

    Task<LocalTextModelRewriteResult> rewrite(std::string text, WritingActionRequest,
                                              LocalModelRecord model, std::filesystem::path,
                                              std::optional<StyleProfileDocument>,
                                              std::optional<PersonalDictionaryDocument>) override {
        inputs.push_back(text);
        std::string answer = answers.empty() ? text : answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        co_return LocalTextModelRewriteResult{answer, model.id.str()};
    }
};

// The record the selection port gives the flow as the chosen local model. The harness writes no
// model file for it, and ScriptedModel ignores the path it is passed, so only the record's fields
// matter. The history test looks for its id, "tiny-rewrite".
LocalModelRecord tinyModel() {
    return LocalModelRecord(Text("tiny-rewrite"), "test-family", "rewrite", "v1",
                            std::string(64, 'a'), 1000, std::nullopt,
                            "rewrite/tiny-rewrite-v1.gguf", Timestamp{});
}

// A plain-text selection in the editor whose range can be written back.
SelectionReader::CapturedSelection selectionOf(std::string text) {
    SelectionReader::CapturedSelection captured;
    captured.text = text;
    captured.metadata.plainTextCharacterCount = static_cast<std::int64_t>(text.size());
    SelectionApplyContext context;
    // The same pid goes into the apply context and the integration target below, and it is also
    // the pid the frontmost port reports, so the selection, its write-back target and the
    // application in front all match.
    context.targetProcessID = kEditorPid;
    context.originalText = text;
    captured.applyContext = context;
    captured.integrationTarget.process.processID = kEditorPid;
    captured.integrationTarget.process.bundleIdentifier = Text("org.example.editor");
    captured.integrationSupportLevel = IntegrationSupportLevel::plainText;
    captured.integrationCaptureStrategy = CaptureStrategyID::publicAXRange;
    captured.integrationMutationStrategies = {MutationStrategyID::selectedTextAttribute,
                                              MutationStrategyID::verifiedRecopyPaste,
                                              MutationStrategyID::copyOnly};
    return captured;
}

// The application in front at the press, as the window manager would name it.
Task<std::optional<RunningApplication>> editorInFront() {
    co_return kEditor;
}

struct ReviewHarness {
    // This body runs after the member initialisers, so the flow already exists when the services
    // are filled in here. The assignments reach it only through ports that refer to these slots; a
    // port holding its own copy would keep the value from before this body ran.
    ReviewHarness() {
        // Access is granted by default so that most tests start from a working press. The table of
        // refused presses sets it again after construction, before it presses.
        accessibility.setTrusted(true);
        workspace.addApplication(kEditor);
        workspace.bringToFront(kEditorPid);
        // Every blocking port call must come from the blocking executor.
        accessibility.failBlockingCallsOn(&main);
        workspace.failBlockingCallsOn(&main);

        // The source is recorded before the failure is thrown, so readSources counts attempts and
        // not successes. That lets a test tell a press that failed while reading from one refused
        // before any read.
        services.readSelection = [this](const std::optional<RunningApplication>& source,
                                        const SelectionCaptureOptions&) {
            readSources.push_back(source);
            // A null exception_ptr means the read succeeds. The check is required, because
            // rethrow_exception must not be given a null pointer.
            if (readFailure) {
                std::rethrow_exception(readFailure);
            }
            return nextSelection;
        };
        services.rewritePreviewFrontmostProcessID = [] { return std::optional<pid_t>(kEditorPid); };
        // The target is reported live for the whole test, so the "target gone" case below gets its
        // result from the answer given to the paste and not from this port.
        services.isRewritePreviewTargetLive = [](const RunningApplication&) { return true; };
        services.hideRewritePreviewPanelForApply = [this] { ++panelHides; };
        // Each accept adds one request and one held paste, so the two vectors share an index:
        // heldPastes[0] answers applyRequests[0]. The paste is shared between the vector and this
        // call, which keeps it alive for the test to answer after the sender has returned.
        services.rewritePreviewApplySender = [this](AcceptedRewritePreviewApplyRequest request) {
            applyRequests.push_back(std::move(request));
            auto paste = std::make_shared<test::HeldPaste>();
            heldPastes.push_back(paste);
            return paste->outcome();
        };
        model->answers.push_back("I'm testing how it works.");
    }
    // The order matters. Held pastes are released first so that an apply still waiting on one can
    // go on, then the flow is dropped, and the last settle runs whatever is still queued. All of
    // this happens before any member is destroyed, while the references and the captured this in
    // that work are still valid.
    ~ReviewHarness() {
        for (const auto& paste : heldPastes) {
            paste->release();
        }
        flow.reset();
        settle();
    }

    void settle() {
        // Work on one executor can queue work on the other, so both are drained until a whole pass
        // runs nothing. The sum runs both sides in each pass, where || would skip the blocking
        // executor whenever main had work. A pass of 2 + 1 loops again; 0 + 0 stops. An unanswered
        // paste queues nothing, so this returns with the apply still pending.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
    // A Fix press on the hot key, run as far as it goes.
    void press() {
        flow->startWritingActionFromHotKey(WritingActionKind::edit);
        settle();
    }
    // Collects the summaries recorded under exactly this kind, oldest first. A kind that was never
    // recorded gives an empty vector, so a test can check the size directly.
    std::vector<std::string> activity(std::string_view kind) const {
        std::vector<std::string> found;
        for (const auto& [entryKind, summary] : localActivity) {
            if (entryKind == kind) {
                found.push_back(summary);
            }
        }
        return found;
    }

    // Declared ahead of the model store and the history store because their initialisers use its
    // path. Members are destroyed in reverse order, so the folder also outlives both stores.
    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main;
    ManualExecutor blocking;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    InMemoryPreferences defaults;
    StateServices services;
    EditorIntegrationEngine integration;
    std::string ownApplicationID = "app.murla.Murla";
    LocalModelStore modelStore{dir / "Models"};
    LocalModelResourcePreflight preflight;
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    // The same object as model, seen through the interface the flow takes. It has to stay below
    // model, since members are initialised in declaration order and this one copies that pointer.
    std::shared_ptr<LocalTextModelRewriting> rewriter = model;
    std::shared_ptr<RewriteHistoryStore> historyStore = std::make_shared<RewriteHistoryStore>(
        dir.path(), "RewriteHistory", RealFileSystem::shared());

    // Local mode together with the local policy below keeps the rewrite on the local route. The
    // cloud call in the session ports throws, so a change of route would show up as a failure.
    Published<ProcessingMode> activeMode{ProcessingMode::local};
    Published<ModelExecutionPolicy> defaultModelPolicy{ModelExecutionPolicy::local};
    Published<bool> ignoreSmallFixes{false};
    Published<std::string> apiBaseURL{std::string()};
    Published<std::string> devUnsafeUserID{std::string()};
    Published<std::optional<CloudAuthSession>> authSession{std::nullopt};
    Published<std::string> accountErrorMessage{std::string()};
    Published<std::string> previousAppName{std::string("Editor")};
    Published<std::set<std::string>> allowedBundleIDs;
    // Starts false although the fake grants access, so finding it true after a press shows that
    // the press itself published the permission.
    Published<bool> hasAccessibilityPermission{false};
    Published<EditLoopState> loopState{EditLoopState::idle()};
    Published<std::string> statusMessage{std::string()};
    Published<std::string> selectedText{std::string()};
    Published<std::optional<SelectionCaptureMetadata>> selectedTextMetadata{std::nullopt};
    Published<std::optional<SelectionApplyContext>> selectedTextApplyContext{std::nullopt};
    Published<std::optional<RewritePreviewSelectionAnchor>> selectionAnchor{std::nullopt};
    Published<std::string> proposedText{std::string()};
    Published<std::string> modelDescription{std::string()};
    Published<std::vector<DiffToken>> diffTokens;
    Published<std::vector<DiffHunk>> diffHunks;
    Published<std::set<int>> rejectedDiffHunkIDs;
    Published<bool> copyOnly{false};
    Published<std::optional<PendingUndo>> pendingUndo{std::nullopt};
    Published<std::optional<AppliedRewriteReceipt>> appliedReceipt{std::nullopt};
    Published<bool> appliedUndoExpired{false};
    Published<std::optional<RewritePreviewFocusTarget>> keyboardFocus{std::nullopt};
    Published<WritingActionKind> lastAction{WritingActionKind::edit};
    Published<ModelExecutionPolicy> lastModelPolicy{ModelExecutionPolicy::automatic};
    Published<IntegrationSupportLevel> integrationSupportLevel{IntegrationSupportLevel::copyOnly};
    Published<bool> integrationHasActiveSurface{false};
    Published<AdapterID> integrationAdapterID{AdapterID::captureOnly};
    Published<std::optional<CaptureStrategyID>> integrationCaptureStrategy{std::nullopt};
    Published<std::optional<MutationStrategyID>> integrationMutationStrategy{std::nullopt};
    Published<std::optional<IntegrationDiagnosticCode>> integrationLastDiagnosticCode{std::nullopt};
    Published<std::string> integrationTargetBundleIdentifier{std::string()};
    Published<std::string> integrationTargetAppVersion{std::string()};
    Published<std::string> integrationTargetSurfaceCategory{std::string()};
    Published<std::vector<TelemetryEvent>> activityLog;
    // Starts at 0, so its value reads as the number of changes announced: 1 after the preview is
    // stored, and still 1 after the accept.
    Published<std::uint64_t> historyRevision{0};

    SelectionReader::CapturedSelection nextSelection = selectionOf("I testing how it work");
    std::exception_ptr readFailure;
    // Read through a captured this each time the flow asks, so a test may set it after the harness
    // is built, as long as it does so before the press.
    bool dictationActive = false;
    std::vector<std::optional<RunningApplication>> readSources;
    std::vector<std::pair<std::string, std::string>> localActivity;
    // Lists each message sent through showStatus, while statusMessage holds only the latest value.
    // The refusal test compares this list, so an extra message would fail there even if a later
    // one replaced it.
    std::vector<std::string> statuses;
    std::vector<std::string> lifecycle;
    std::vector<std::string> insertionEndings;
    std::vector<StyleLabExampleOutcome> styleLabOutcomes;
    int panelShows = 0;
    int panelHides = 0;
    std::vector<AcceptedRewritePreviewApplyRequest> applyRequests;
    std::vector<std::shared_ptr<test::HeldPaste>> heldPastes;

    // Called from the initialiser of flow, so the executors, the clock and the vectors these
    // callbacks append to must be declared above that member. The callbacks capture this, which
    // ties them to the harness's address for as long as the flow can call them.
    FlowContext context() {
        FlowContext context = test::flowContext(main, blocking, clock);
        context.recordLocalProcessing = [this](const std::string& kind,
                                               const std::string& summary) {
            localActivity.emplace_back(kind, summary);
        };
        context.showStatus = [this](const std::string& message) {
            statuses.push_back(message);
            statusMessage.set(message);
        };
        context.logInsertionEnding = [this](std::string_view flowName,
                                            const InsertionEnding& ending) {
            insertionEndings.push_back(ending.logLine(flowName));
        };
        context.logLifecycle = [this](const std::string& line) { lifecycle.push_back(line); };
        return context;
    }

    // Kept as the last member because its initialiser uses nearly everything above it, and a
    // member declared later would not yet be constructed. The designated initialisers must also
    // follow the order in which Ports and its nested structs declare their fields, so a new port
    // goes in at its declared place.
    std::shared_ptr<RewriteReviewFlow> flow = RewriteReviewFlow::make(RewriteReviewFlow::Ports{
        .context = context(),
        .accessibility = accessibility,
        .workspace = workspace,
        .defaults = defaults,
        .services = {.scheduleRewritePreviewOneShot = services.scheduleRewritePreviewOneShot,
                     .rewritePreviewUndoSender = services.rewritePreviewUndoSender,
                     .rewritePreviewApplySender = services.rewritePreviewApplySender,
                     .writeClipboardString = services.writeClipboardString,
                     .hideRewritePreviewPanelForApply = services.hideRewritePreviewPanelForApply,
                     .isRewritePreviewTargetLive = services.isRewritePreviewTargetLive,
                     .rewritePreviewFrontmostProcessID = services.rewritePreviewFrontmostProcessID,
                     .makeFocusedSelectionExportLiveCaptureOptionsGate =
                         services.makeFocusedSelectionExportLiveCaptureOptionsGate,
                     .readSelection = services.readSelection,
                     .refreshRewritePreviewPanel = services.refreshRewritePreviewPanel,
                     .isRewritePreviewPanelKeyWindow = services.isRewritePreviewPanelKeyWindow,
                     .pasteController = services.pasteController},
        .editorIntegration = integration,
        .ownApplicationID = ownApplicationID,
        .modelStore = modelStore,
        .preflight = preflight,
        .rewriter = rewriter,
        .historyStore = historyStore,
        .settings = {.activeMode = activeMode,
                     .defaultModelPolicy = defaultModelPolicy,
                     .ignoreSmallFixes = ignoreSmallFixes,
                     .apiBaseURL = apiBaseURL,
                     .devUnsafeUserID = devUnsafeUserID,
                     .authSession = authSession,
                     .accountErrorMessage = accountErrorMessage,
                     .previousAppName = previousAppName,
                     .focusedSelectionExportAllowedBundleIDs = allowedBundleIDs},
        .capture = {.hasAccessibilityPermission = hasAccessibilityPermission,
                    .selectedText = selectedText,
                    .selectedTextMetadata = selectedTextMetadata,
                    .selectedTextApplyContext = selectedTextApplyContext,
                    .selectionAnchor = selectionAnchor,
                    .lastAction = lastAction,
                    .lastModelPolicy = lastModelPolicy},
        .review = {.loopState = loopState,
                   .statusMessage = statusMessage,
                   .proposedText = proposedText,
                   .modelDescription = modelDescription,
                   .diffTokens = diffTokens,
                   .diffHunks = diffHunks,
                   .rejectedDiffHunkIDs = rejectedDiffHunkIDs,
                   .copyOnly = copyOnly,
                   .keyboardFocus = keyboardFocus},
        .applied = {.pendingUndo = pendingUndo,
                    .appliedReceipt = appliedReceipt,
                    .appliedUndoExpired = appliedUndoExpired},
        .integration = {.supportLevel = integrationSupportLevel,
                        .hasActiveSurface = integrationHasActiveSurface,
                        .adapterID = integrationAdapterID,
                        .captureStrategy = integrationCaptureStrategy,
                        .mutationStrategy = integrationMutationStrategy,
                        .lastDiagnosticCode = integrationLastDiagnosticCode,
                        .targetBundleIdentifier = integrationTargetBundleIdentifier,
                        .targetAppVersion = integrationTargetAppVersion,
                        .targetSurfaceCategory = integrationTargetSurfaceCategory},
        .activityLog = activityLog,
        .historyRevision = historyRevision,
        .recordStyleLabExample =
            [this](StyleLabExampleOutcome outcome) { styleLabOutcomes.push_back(outcome); },
        .allowsClipboardFallback = [](const std::optional<RunningApplication>&) { return true; },
        .writingActionRequest =
            [](WritingActionKind kind, const std::string&) {
                WritingActionRequest request;
                request.kind = kind;
                return request;
            },
        .focusedSelectionExportAuthorization =
            [](const std::optional<RunningApplication>&) {
                return FocusedSelectionExportProbeAuthorization::notAuthorized;
            },
        .hasActiveDictationSession = [this] { return dictationActive; },
        .sendsEarlierDictation = [] { return false; },
        .previousApplication = [] { return std::optional<RunningApplication>(kEditor); },
        .readFrontmostAtPress = editorInFront,
        .showReviewPanel = [this] { ++panelShows; },
        .localModels = {.selectedLocalRewriteModelDecision =
                            [] {
                                LocalModelSelectionDecision decision;
                                decision.record = tinyModel();
                                return decision;
                            },
                        .checkLocalModelMemory = [](const LocalModelRecord&) {}},
        .session = {.refreshSessionIfNeeded = []() -> Task<bool> { co_return false; },
                    .bearerToken = [] { return std::optional<std::string>(); },
                    .invalidateExpiredSession = []() -> Task<void> { co_return; },
                    .performRewriteRequest =
                        [](std::optional<std::string>, bool,
                           RewriteReviewFlow::Session::RewriteCall) -> Task<CloudRewriteResponse> {
                        // With no co_await or co_return in its body, this lambda is an ordinary
                        // function despite its Task return type, so it throws at the call itself
                        // and not when a task is awaited.
                        throw std::logic_error("the local route never calls the cloud");
                    }}});
};

// Looks for one hunk that really differs. Checking only that the list is not empty would also
// accept hunks that carry unchanged text. An empty list gives false.
bool hasChangedHunk(const std::vector<DiffHunk>& hunks) {
    for (const DiffHunk& hunk : hunks) {
        if (hunk.isChanged()) {
            return true;
        }
    }
    return false;
}

TEST(RewriteReviewFlowTest, AFixOpensThePanelOverItsDiff) {
    ReviewHarness h;
    h.press();

    EXPECT_EQ(h.loopState.value(), EditLoopState::preview());
    EXPECT_TRUE(h.hasAccessibilityPermission.value());
    // The selection is read in the application the press found in front.
    ASSERT_EQ(h.readSources.size(), 1U);
    ASSERT_TRUE(h.readSources[0]);
    EXPECT_EQ(h.readSources[0]->pid, kEditorPid);
    EXPECT_EQ(h.model->inputs, std::vector<std::string>{"I testing how it work"});
    EXPECT_EQ(h.selectedText.value(), "I testing how it work");
    EXPECT_EQ(h.proposedText.value(), "I'm testing how it works.");
    EXPECT_TRUE(hasChangedHunk(h.diffHunks.value()));
    EXPECT_FALSE(h.diffTokens.value().empty());
    EXPECT_TRUE(h.rejectedDiffHunkIDs.value().empty());
    EXPECT_EQ(h.modelDescription.value(), "Local");
    EXPECT_FALSE(h.copyOnly.value());
    EXPECT_EQ(h.panelShows, 1);
    EXPECT_EQ(h.statusMessage.value(), "Preview ready.");
    EXPECT_EQ(h.styleLabOutcomes, std::vector{StyleLabExampleOutcome::preview});
    EXPECT_TRUE(h.flow->canApplyRewritePreview());
    EXPECT_EQ(h.flow->targetAppName(), "Editor");
    // Compares the whole list, so the press must log exactly one ending: a second line would fail
    // the test as surely as a wrong one.
    EXPECT_EQ(h.lifecycle, std::vector<std::string>{"rewrite ended outcome=shown reason=none"});
}

TEST(RewriteReviewFlowTest, AnAcceptWaitsForTheVerifiedPasteAndTheHistoryKeepsThePreview) {
    ReviewHarness h;
    h.press();
    ASSERT_EQ(h.loopState.value(), EditLoopState::preview());
    // The preview's history entry is written off the main thread.
    EXPECT_EQ(h.historyRevision.value(), 1U);
    const std::vector<RewriteHistoryEntry> history =
        h.historyStore->load(RewriteHistoryPeriod::all, h.clock.now());
    // An assertion that stops the test, because the checks below index history[0], which is
    // undefined on an empty vector.
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].inputText, Text("I testing how it work"));
    EXPECT_EQ(history[0].outputText, Text("I'm testing how it works."));
    EXPECT_EQ(history[0].processingMode, "local");
    EXPECT_EQ(history[0].model, std::optional<Text>(Text("tiny-rewrite")));
    EXPECT_EQ(history[0].sourceApplication, std::optional<Text>(Text("org.example.editor")));

    // The panel may already have been hidden during the press, so the accept is measured as a
    // difference of one from this count and not as a total.
    const int hidesBeforeAccept = h.panelHides;
    h.flow->applyPreview();
    h.settle();
    // Until the paste is read back the review is applying, hidden, and a new press is refused.
    ASSERT_EQ(h.applyRequests.size(), 1U);
    EXPECT_EQ(h.applyRequests[0].receiptCandidate.acceptedText, "I'm testing how it works.");
    EXPECT_EQ(h.applyRequests[0].receiptCandidate.targetProcessID, kEditorPid);
    EXPECT_EQ(h.loopState.value(), EditLoopState::applying());
    EXPECT_EQ(h.panelHides, hidesBeforeAccept + 1);
    EXPECT_TRUE(h.insertionEndings.empty());
    // The loop is still applying here, so this press has to end without touching the waiting edit.
    // readSources staying at 1, the read of the first press, shows that it was turned away before
    // the selection was read again.
    h.press();
    EXPECT_EQ(h.lifecycle.back(), "rewrite ended outcome=ignored reason=apply_in_flight");
    EXPECT_EQ(h.readSources.size(), 1U);

    // Answering only makes the outcome available. The flow takes it up when the executors run, so
    // the settle that follows is needed before any check on the result.
    h.heldPastes[0]->answer(PasteOutcome::of(PasteOutcome::Kind::pasteShortcutSent));
    h.settle();
    EXPECT_EQ(h.insertionEndings,
              std::vector<std::string>{
                  InsertionEnding::of(PasteOutcome::of(PasteOutcome::Kind::pasteShortcutSent))
                      .logLine("apply")});
    // The comparison above builds its expected line with the same logLine(), so it would not
    // notice a change in the wording. This one pins the start as literal text: rfind with position
    // 0 can match only at the very beginning, and returns 0 when it does.
    EXPECT_EQ(h.insertionEndings[0].rfind("apply ended outcome=inserted", 0), 0U);
    EXPECT_EQ(h.loopState.value(), EditLoopState::idle());
    EXPECT_TRUE(h.selectedText.value().empty());
    EXPECT_TRUE(h.proposedText.value().empty());
    EXPECT_FALSE(h.integrationHasActiveSurface.value());
    EXPECT_EQ(h.activity("selection.apply.paste_shortcut_confirmed").size(), 1U);
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping.
    // Without them the comma between the two outcomes would split the macro's argument.
    EXPECT_EQ(h.styleLabOutcomes,
              (std::vector{StyleLabExampleOutcome::preview, StyleLabExampleOutcome::accepted}));
    // One entry per preview: the accept adds none.
    EXPECT_EQ(h.historyRevision.value(), 1U);
}

TEST(RewriteReviewFlowTest, ARefusedPressSaysWhyAndLeavesNoReview) {
    // The table takes the expected loop error and status for "nothing selected" from this object's
    // own what(), so the row checks that the reader's message is passed on unchanged without
    // repeating its wording.
    const SelectionReaderError noSelection(SelectionReaderError::Case::noSelectedText);
    // Each row breaks one condition and leaves the others good, so the reason in the lifecycle
    // line can come only from that condition. The dictation row is trusted and has no read
    // failure, for example, and must be ignored silently: idle loop, no status, one lifecycle
    // line.
    const struct {
        const char* name;
        bool trusted;
        bool dictationActive;
        std::exception_ptr readFailure;
        // None: the loop is left idle.
        std::optional<std::string> loopError;
        std::optional<std::string> status;
        std::string lifecycle;
    } cases[] = {
        {"accessibility not granted", false, false, nullptr,
         "Accessibility permission is required to read selected text.",
         "Grant Accessibility to edit selected text.",
         "rewrite ended outcome=failed reason=accessibility_unavailable"},
        {"nothing selected", true, false, std::make_exception_ptr(noSelection), noSelection.what(),
         noSelection.what(), "rewrite ended outcome=failed reason=no_selected_text"},
        {"dictation under way", true, true, nullptr, std::nullopt, std::nullopt,
         "rewrite ended outcome=ignored reason=dictation_active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so the statuses, model inputs and panel count start empty
        // and nothing from one refusal can satisfy or spoil the next.
        ReviewHarness h;
        h.accessibility.setTrusted(c.trusted);
        h.dictationActive = c.dictationActive;
        h.readFailure = c.readFailure;
        h.press();

        EXPECT_EQ(h.loopState.value(),
                  c.loopError ? EditLoopState::error(*c.loopError) : EditLoopState::idle());
        // A row without a status expects an empty list, meaning no message was shown at all, which
        // is stricter than a blank message. A row with one expects that message exactly once.
        EXPECT_EQ(h.statuses,
                  c.status ? std::vector<std::string>{*c.status} : std::vector<std::string>{});
        EXPECT_EQ(h.lifecycle, std::vector<std::string>{c.lifecycle});
        EXPECT_TRUE(h.model->inputs.empty());
        EXPECT_TRUE(h.proposedText.value().empty());
        EXPECT_EQ(h.panelShows, 0);
        EXPECT_FALSE(h.flow->canApplyRewritePreview());
    }
}

TEST(RewriteReviewFlowTest, EachPasteOutcomeLeavesItsOwnReview) {
    using K = PasteOutcome::Kind;
    constexpr std::string_view kRestoreFailed =
        "Could not safely restore the original selection. Use Copy, then paste manually.";
    // The review closes when the edit has landed or the text is on the clipboard, and stays in
    // preview with its proposal when the paste could not be confirmed or its target was gone. Of
    // the two that close, "value written" leaves no diagnostic and a blank status, while "left on
    // the clipboard" keeps both to tell the user to paste by hand.
    const struct {
        const char* name;
        PasteOutcome outcome;
        EditLoopState loop;
        // What stays to review: the proposed text, and whether only Copy is left.
        bool keepsProposal;
        // False in all five rows: even where the proposal stays open after a failed or uncertain
        // paste, the flow is not expected to switch the review to copy-only.
        bool copyOnly;
        std::optional<IntegrationDiagnosticCode> diagnostic;
        std::string status;
    } cases[] = {
        {"value written", PasteOutcome::of(K::accessibilityValueReplaced), EditLoopState::idle(),
         false, false, std::nullopt, ""},
        {"paste not read back",
         PasteOutcome::unverified(PasteShortcutVerificationFailure::unavailable),
         EditLoopState::preview(), true, false, IntegrationDiagnosticCode::verificationFailed,
         "Paste was sent to Editor, but Murla could not confirm the change. Check the target "
         "before copying this result."},
        {"value write indeterminate",
         PasteOutcome::of(K::accessibilityValueReplacementIndeterminate), EditLoopState::preview(),
         true, false, IntegrationDiagnosticCode::verificationFailed,
         "The edit may have been applied. Check the target before copying this result."},
        {"target gone", PasteOutcome::unavailable(SelectionApplyFailureReason::targetUnavailable),
         EditLoopState::preview(), true, false, IntegrationDiagnosticCode::targetUnavailable,
         std::string(kRestoreFailed)},
        {"left on the clipboard", PasteOutcome::of(K::copiedFallback), EditLoopState::idle(), false,
         false, IntegrationDiagnosticCode::mutationNotVerifiable,
         "Copied to clipboard for manual paste."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewHarness h;
        h.press();
        h.flow->applyPreview();
        h.settle();
        // Stops the row here if the accept never reached the sender, since heldPastes[0] would
        // then index an empty vector.
        ASSERT_EQ(h.heldPastes.size(), 1U);
        h.heldPastes[0]->answer(c.outcome);
        h.settle();

        EXPECT_EQ(h.loopState.value(), c.loop);
        // The negation makes this check both directions: the proposal must be gone when the row
        // says the review is over, and must still hold text when it says the review goes on.
        EXPECT_EQ(h.proposedText.value().empty(), !c.keepsProposal);
        EXPECT_EQ(h.copyOnly.value(), c.copyOnly);
        EXPECT_EQ(h.integrationLastDiagnosticCode.value(), c.diagnostic);
        EXPECT_EQ(h.statusMessage.value(), c.status);
        EXPECT_EQ(h.insertionEndings,
                  std::vector<std::string>{InsertionEnding::of(c.outcome).logLine("apply")});
    }
}

} // namespace
} // namespace murla::rewrite_review_flow_test
