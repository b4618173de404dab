// One writing action from its hot key to the review: the gate after an apply, the selection read
// through accessibility (off the main thread), e-mail addresses and links shielded by
// placeholders, the editor-integration session the capture is bound to, the rewrite under a
// watchdog, the preview rebuilt off the main thread and published.
//
// Every continuation checks that its review is still the one on screen (rewritePreviewSessionID)
// before it writes anything; a capture that comes back from a blocking call after a newer capture
// started gives up silently.

#include "app/account/MurlaAppError.hpp"
#include "app/rewrite/EditorIntegrationBridge.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/Enum.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveProbeDiagnostic.hpp"

namespace murla {

namespace {

constexpr std::string_view kContextChangedRunAgain =
    "Selection context changed. Run Murla again to rewrite this text.";

// An exception_ptr can be inspected only by rethrowing it; anything not derived from
// std::exception gets the fixed sentence.
std::string errorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The writing action failed.";
    }
}

// The route a writing action takes: the policy's own, automatic following the processing mode.
ProcessingMode rewriteModeFor(ModelExecutionPolicy modelPolicy, ProcessingMode activeMode) {
    if (modelPolicy == ModelExecutionPolicy::local) {
        return ProcessingMode::local;
    }
    if (modelPolicy == ModelExecutionPolicy::cloud) {
        return ProcessingMode::cloud;
    }
    return activeMode;
}

} // namespace

void MurlaAppState::startWritingActionFromHotKey(WritingActionKind action) {
    if (hasActiveDictationSession()) {
        return;
    }
    spawn(mainThread_, captureAndRewriteSelection(action, defaultModelExecutionPolicy.value()));
}

Task<void> MurlaAppState::captureAndRewriteSelection(WritingActionKind action,
                                                     ModelExecutionPolicy modelPolicy) {
    // The coroutine does not keep the object alive, so after a suspension this pointer is tested
    // before any member is touched.
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // Right after an apply the user's own keys are still reaching the target: ignore the press.
    if (acceptedRewritePreviewApplyInFlight ||
        services.currentDate() < acceptedRewritePreviewSuppressCaptureUntil) {
        co_return;
    }
    clearRewriteReviewForCapture(action, modelPolicy);
    // Until a session id exists, this number tells captures apart. If the first press takes 1 and
    // waits, and a second press takes 2, the first resumes, sees 1 against 2 and stops without
    // writing anything.
    const std::uint64_t generation = ++rewriteCaptureGeneration;
    // Settled once for the watchdog's message and log entry; the rewrite itself receives
    // modelPolicy.
    const ProcessingMode effectiveMode = rewriteModeFor(modelPolicy, activeMode.value());

    Accessibility* accessibility = &accessibility_;
    const bool trusted = co_await runBlocking(
        blockingExecutor_, [accessibility] { return accessibility->isTrusted(false); });
    if (weakSelf.expired() || generation != rewriteCaptureGeneration) {
        co_return;
    }
    // The export plan and the editor session read this stored value later instead of asking the
    // system again.
    hasAccessibilityPermission.set(trusted);
    if (!trusted) {
        loopState.set(
            EditLoopState::error("Accessibility permission is required to read selected text."));
        showStatus("Grant Accessibility to edit selected text.");
        co_return;
    }

    // Declared outside the try block because the failure handling below depends on whether the
    // session had begun when the error came.
    std::optional<Uuid> sessionID;
    std::exception_ptr failure;
    try {
        std::optional<SelectionReader::CapturedSelection> captured =
            co_await readSelectionForRewrite(generation);
        // Empty means a newer capture took over or the object is gone, not that reading failed;
        // read errors arrive as exceptions.
        if (!captured) {
            co_return;
        }
        // Protection comes before the selection is adopted, so a text that cannot be shielded
        // fails with no session begun and no selection published.
        RewritePreviewProtection protection = protectCapturedSelection(captured->text);
        const WritingActionRequest request = adoptCapturedSelection(*captured, action);
        sessionID = beginEditorIntegrationSession(*captured, services.currentDate());
        // From here the id, not the generation, marks the review as this one. It is set before the
        // announcement, which reports the support level that beginEditorIntegrationSession has
        // just stored.
        rewritePreviewSessionID = sessionID;
        announceCapturedSelection(*captured);

        loopState.set(EditLoopState::rewriting());
        // Started after the state became rewriting, since the watchdog acts in that state alone.
        startRewritePreviewTimeoutWatchdog(*sessionID, effectiveMode, action);

        // The rewrite runs as a task of its own so that its handle can be stored: a newer capture
        // or resetPreview cancels it through activeSelectionRewriteTask while this flow is
        // waiting.
        TaskHandle<std::string> rewriteTask =
            spawn(mainThread_, rewrite(protection.rewriteInput.str(), request, modelPolicy));
        activeSelectionRewriteTask = rewriteTask;
        std::string candidate;
        try {
            candidate = co_await rewriteTask;
        } catch (const CancellationError&) {
            // The flow itself was cancelled: its rewrite goes too.
            if (isCancelled()) {
                rewriteTask.cancel();
            }
            // Passed on to the outer handler, whose session check decides whether this ending is
            // still worth reporting.
            throw;
        }
        if (weakSelf.expired()) {
            co_return;
        }
        // A newer capture may have stored its own task here by now; clearing it without this test
        // would leave that rewrite with no handle to cancel it by.
        if (rewritePreviewSessionID == sessionID) {
            activeSelectionRewriteTask.reset();
        }

        // Three outcomes: a current session is published; a session that is no longer current but
        // still holds the id, with the loop still rewriting, ends with a message; a replaced id
        // means the screen belongs to another review, and nothing is written.
        if (isRewritePreviewSessionCurrent(*sessionID)) {
            co_await publishRewritePreview(*sessionID, std::move(protection), std::move(candidate));
        } else if (rewritePreviewSessionID == sessionID &&
                   loopState.value().kind() == EditLoopState::Kind::rewriting) {
            invalidateRewritePreviewContext(std::string(kContextChangedRunAgain));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (weakSelf.expired()) {
        co_return;
    }
    // An error before the session began is judged by the generation, a later one by the session.
    // Either way, a failure from a superseded capture must not overwrite the state of the newer
    // one.
    if (sessionID ? !isRewritePreviewSessionCurrent(*sessionID)
                  : generation != rewriteCaptureGeneration) {
        co_return;
    }
    if (sessionID) {
        retireEditorIntegrationSession(sessionID);
    }
    const std::string message = errorMessage(failure);
    loopState.set(EditLoopState::error(message));
    showStatus(message);
}

// Runs without suspending, before the new generation is taken. Unlike resetPreview it leaves the
// loop state, the selected text and the status message, which the capture replaces as it proceeds,
// and it also clears the model details kept for the history.
void MurlaAppState::clearRewriteReviewForCapture(WritingActionKind action,
                                                 ModelExecutionPolicy modelPolicy) {
    // The previous review goes, and so does its claim on late answers: its session is retired
    // and its id cleared, so whatever its rewrite still returns can never be applied over the
    // selection read now.
    if (activeSelectionRewriteTask) {
        activeSelectionRewriteTask->cancel();
        activeSelectionRewriteTask.reset();
    }
    if (rewritePreviewSessionID) {
        // The argument is a reference to the member reset on the next line; in the reverse order
        // the engine would never be told to finish the session.
        retireEditorIntegrationSession(rewritePreviewSessionID);
        rewritePreviewSessionID.reset();
    }
    rewritePreviewCopyOnly.set(false);
    proposedText.set(std::string());
    diffTokens.set({});
    diffHunks.set({});
    rejectedDiffHunkIDs.set({});
    hideRewritePreviewPanel();
    pendingUndo.set(std::nullopt);
    appliedRewriteReceipt.set(std::nullopt);
    rewritePreviewKeyboardFocus.set(std::nullopt);
    acceptedRewritePreviewReceiptCandidate.reset();
    appliedRewriteUndoExpired.set(false);
    selectedTextMetadata.set(std::nullopt);
    selectedTextApplyContext.set(std::nullopt);
    rewritePreviewSelectionAnchor.set(std::nullopt);
    selectedTextTargetApp.reset();
    selectedTextTargetAppName.clear();
    rewritePreviewModelDescription.set(std::string());
    rewriteHistoryProcessingMode.reset();
    rewriteHistoryProvider.reset();
    rewriteHistoryModel.reset();
    // Remembered before the permission check and the read, so an action that fails there still
    // counts as the last one.
    lastWritingActionKind.set(action);
    lastModelExecutionPolicy.set(modelPolicy);
}

// Settles the capture options, refreshes the frontmost application, then reads. All three steps
// suspend, so the claim on the capture is tested after each, and a lost claim yields an empty
// result.
Task<std::optional<SelectionReader::CapturedSelection>>
MurlaAppState::readSelectionForRewrite(std::uint64_t generation) {
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The expiry test stands first: the comparison after it reads a member and must not run once
    // the object is gone.
    auto superseded = [&weakSelf, this, generation] {
        return weakSelf.expired() || generation != rewriteCaptureGeneration;
    };
    auto chooseOptions = focusedSelectionExportLiveEditLoopSelectionCaptureOptions(
        RichSelectionCapturePolicy::metadataOnly);
    const SelectionCaptureOptions options = co_await std::move(chooseOptions);
    if (superseded()) {
        co_return std::nullopt;
    }
    // As for a dictation: the window manager knows of a new front window before its news
    // reaches this program.
    co_await readFrontmostApplication(true);
    if (superseded()) {
        co_return std::nullopt;
    }
    // Copied after the refresh, together with the reader callback, so the blocking job works on
    // its own values and does not reach into state owned by the main thread.
    const std::optional<RunningApplication> source = previousApp;
    auto readSelection = services.readSelection;
    auto read = [readSelection, source, options] { return readSelection(source, options); };
    SelectionReader::CapturedSelection captured = co_await runBlocking(blockingExecutor_, read);
    if (superseded()) {
        co_return std::nullopt;
    }
    co_return captured;
}

// Turns a failed preparation into an error the user can read, and logs a fixed reason in place of
// the selected text. The optional is there because the value is produced inside the try block but
// used after it.
RewritePreviewProtection MurlaAppState::protectCapturedSelection(const std::string& text) {
    std::optional<RewritePreviewProtection> protection;
    try {
        protection = RewritePreviewProtection::prepare(text);
    } catch (const RewritePreviewProtectionError&) {
        recordLocalProcessing("selection.protected_placeholders.failed", "invalid span plan");
        throw MurlaAppError::userFacing("Murla skipped this rewrite because protected "
                                        "references could not be prepared safely.");
    }
    if (protection->protectedPlan) {
        recordLocalProcessing("selection.protected_placeholders",
                              protection->metadataSummary().value_or(std::string()));
    }
    // The explicit move is needed: a dereferenced optional is not moved implicitly on return and
    // would be copied.
    return std::move(*protection);
}

// Publishes the selection with the context, anchor and target that belong to it, and returns the
// request for the rewrite.
WritingActionRequest
MurlaAppState::adoptCapturedSelection(const SelectionReader::CapturedSelection& captured,
                                      WritingActionKind action) {
    selectedText.set(captured.text);
    WritingActionRequest request = writingActionRequest(action, captured.text);
    selectedTextMetadata.set(captured.metadata);
    selectedTextApplyContext.set(captured.applyContext);
    rewritePreviewSelectionAnchor.set(captured.rewritePreviewAnchor);
    // Pins the target for this review. rewriteReviewTargetProcessID prefers it to previousApp, so
    // the review keeps its target when previousApp changes later.
    selectedTextTargetApp = previousApp;
    selectedTextTargetAppName = previousAppName.value();
    return request;
}

// Must follow beginEditorIntegrationSession, because the status text is derived from the support
// level stored there.
void MurlaAppState::announceCapturedSelection(const SelectionReader::CapturedSelection& captured) {
    showStatus(integrationSupportStatusMessage());
    loopState.set(EditLoopState::captured());
    recordLocalProcessing("selection.capture", captured.metadata.summary());
    recordLocalProcessing("rewrite_preview.anchor_capture",
                          captured.rewritePreviewAnchor
                              ? captured.rewritePreviewAnchor->diagnosticSummary()
                              : std::string("source=unavailable exact_candidates=0"));
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        captured.metadata, RichSelectionExecutionStage::capture);
    // Logged when diagnostics are on and at least one of the three rich traits is present, so a
    // plain selection adds no entry.
    if (richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        recordLocalProcessing("rewrite_preview.rich_selection_execution",
                              decision.telemetrySummary());
    }
}

// Both parameters are taken by value so that they live in the coroutine's own frame across the
// suspensions; the rebuild lambda refers to them there.
Task<void> MurlaAppState::publishRewritePreview(Uuid sessionID, RewritePreviewProtection protection,
                                                std::string candidate) {
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The format-preserving routes stay off, so the preview is always rebuilt as plain text: the
    // placeholders restored and the words diffed against the selection.
    const RewritePreviewProtection& shields = protection;
    auto rebuild = [&candidate, &shields] {
        return PlainTextRewritePreview::reconstruct(candidate, shields);
    };
    std::optional<RewritePreviewPreviewStateAssemblyResult> preview;
    try {
        preview.emplace(co_await runBlocking(blockingExecutor_, rebuild));
    } catch (const RewritePreviewProtectionError&) {
        // Tested before logging, which uses the object. The session is not tested here because the
        // error goes back to captureAndRewriteSelection, which checks it before showing anything.
        if (weakSelf.expired()) {
            co_return;
        }
        recordLocalProcessing("selection.protected_placeholders.failed",
                              "placeholder integrity check failed");
        throw MurlaAppError::userFacing("Murla skipped this rewrite because protected "
                                        "references changed during rewriting.");
    }
    // The session is tested again after each wait, since the user may have started another action
    // or lost the target while the worker was busy.
    if (weakSelf.expired() || !isRewritePreviewSessionCurrent(sessionID)) {
        co_return;
    }
    // Whether the target is still in front decides between the panel and copy only.
    auto frontmostQuery = services.rewritePreviewFrontmostProcessID;
    // With no callback installed the answer is empty, which
    // isRewritePreviewTargetForegroundForDisplay treats as not in front.
    auto askFrontmost = [frontmostQuery]() -> std::optional<pid_t> {
        return frontmostQuery ? frontmostQuery() : std::nullopt;
    };
    const std::optional<pid_t> frontmost = co_await runBlocking(blockingExecutor_, askFrontmost);
    if (weakSelf.expired() || !isRewritePreviewSessionCurrent(sessionID)) {
        co_return;
    }
    // Nothing suspends between the last session test and this call, so the state cannot pass to
    // another review in between.
    applyRewritePreviewState(*preview, frontmost);
}

// Schedules a single check and keeps no handle to it. A timer that outlives its rewrite still
// fires, and has to recognise by itself that it is stale.
void MurlaAppState::startRewritePreviewTimeoutWatchdog(const Uuid& sessionID, ProcessingMode mode,
                                                       WritingActionKind action) {
    // The negated comparison switches the watchdog off for zero and negative values, and would do
    // so for NaN, which a plain test for zero or less lets through.
    if (!(rewritePreviewTimeoutSeconds > 0) || !services.scheduleRewritePreviewOneShot) {
        return;
    }
    // The model named in the message is the chosen one now, whatever the route.
    std::string modelID = "unknown";
    // The lookup can throw, but the name serves the message and log alone, so a failure leaves
    // "unknown" and the watchdog still starts.
    try {
        const LocalModelSelectionDecision decision = selectedLocalRewriteModelDecision();
        if (decision.record) {
            modelID = decision.record->id.str();
        }
    } catch (const std::exception&) {
    }
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    services.scheduleRewritePreviewOneShot(
        rewritePreviewTimeoutSeconds, [weakSelf, sessionID, mode, action, modelID] {
            auto self = weakSelf.lock();
            // Both tests are needed. With a limit of 30 seconds, a rewrite finished after 3 has
            // left the rewriting state, and one replaced after 10 may be followed by another that
            // is rewriting under a different id.
            if (!self || self->rewritePreviewSessionID != sessionID ||
                self->loopState.value().kind() != EditLoopState::Kind::rewriting) {
                return;
            }
            const std::string message =
                mode == ProcessingMode::cloud
                    ? "Cloud " + unicode::toLower(displayName(action)) +
                          " is taking too long. Try again in a moment."
                    : "Local model " + modelID +
                          " is taking too long to prepare. Try qwen2.5-1.5b or restart Murla "
                          "before using this model again.";
            self->recordLocalProcessing("selection." + std::string(rawValue(action)) + ".timeout",
                                        "mode=" + std::string(rawValue(mode)) + " action=" +
                                            std::string(rawValue(action)) + " model=" + modelID);
            // Cancels the running rewrite and clears the id through resetPreview, so a late answer
            // is not published; the message is shown after that reset.
            self->invalidateRewritePreviewContext(message);
        });
}

// Falls back to plain text unless the plan is ready and a gate factory is installed. The inputs
// are gathered here first, so the blocking job needs nothing from the object.
Task<SelectionCaptureOptions>
MurlaAppState::focusedSelectionExportLiveEditLoopSelectionCaptureOptions(
    RichSelectionCapturePolicy richCapturePolicy) {
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const bool featureGate = focusedSelectionExportLiveEditLoopFeatureGateEnabled;
    const bool recordProbe = focusedSelectionExportLiveProbeDiagnosticsEnabled;
    const std::optional<RunningApplication> target = previousApp;
    FocusedSelectionExportCopyCommandRequestBuilder::TargetContext targetContext;
    // Without a target the context keeps its defaults, and an empty application id leaves bundleID
    // unset instead of passing an empty name to the permission check.
    if (target) {
        targetContext.hasTargetApp = true;
        if (!target->applicationId.empty()) {
            targetContext.bundleID = target->applicationId;
        }
        targetContext.isTargetAppTerminated = workspace_.isTerminated(target->pid);
    }
    const FocusedSelectionExportLiveEnablementPlan plan =
        FocusedSelectionExportLiveEditLoopRequestAssembly::plan({
            .featureGateEnabled = featureGate,
            .attemptFocusedSelectionExport = featureGate,
            .permissionState = FocusedSelectionExportPermissionState(
                focusedSelectionExportAllowedBundleIDs.value()),
            .target = targetContext,
            .isAccessibilityTrusted = hasAccessibilityPermission.value(),
            .richCapturePolicy = richCapturePolicy,
        });

    // The defaults are the final answer when the gate does not run: plain text and no diagnostic.
    struct Resolution {
        SelectionCaptureOptions options = SelectionCaptureOptions::plainTextOnly();
        std::optional<FocusedSelectionExportLiveProbeDiagnostic> diagnostic;
    };
    Resolution resolution;
    if (plan.status == FocusedSelectionExportLiveEnablementStatus::ready &&
        services.makeFocusedSelectionExportLiveCaptureOptionsGate) {
        const FocusedSelectionExportLiveEnablementRequest& ready = plan.request;
        const FocusedSelectionExportCopyCommandPipelineRequest request{
            .attemptFocusedSelectionExport = ready.attemptFocusedSelectionExport,
            .authorization = ready.authorization,
            .richCapturePolicy = ready.richCapturePolicy,
            .isAccessibilityTrusted = ready.isAccessibilityTrusted,
            .targetState = {ready.hasTargetApp, ready.isTargetAppTerminated},
        };
        // The gate activates the target, sends its Copy command and reads the pasteboard it
        // wrote, and the probe reads that pasteboard again: all of it waits on other processes.
        auto resolve = [makeGate = services.makeFocusedSelectionExportLiveCaptureOptionsGate,
                        target, request, plan, recordProbe] {
            Resolution resolved;
            const FocusedSelectionExportLiveCaptureOptionsGate gate = makeGate(target);
            // A gate without a resolver leaves the plain text options in place.
            if (gate.resolveReadyFocusedSelectionExport) {
                resolved.options = gate.resolveReadyFocusedSelectionExport(request);
            }
            if (recordProbe) {
                resolved.diagnostic = FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(
                    plan, resolved.options);
            }
            return resolved;
        };
        resolution = co_await runBlocking(blockingExecutor_, resolve);
        // Returns before the logging below, which needs the object. readSelectionForRewrite then
        // finds the owner expired and gives up.
        if (weakSelf.expired()) {
            co_return resolution.options;
        }
    } else if (recordProbe) {
        // No gate ran, so the probe describes the plan with the default options and needs no
        // blocking job.
        resolution.diagnostic =
            FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(plan, resolution.options);
    }
    if (resolution.diagnostic) {
        recordLocalProcessing("focused_selection_export.live_probe",
                              resolution.diagnostic->telemetrySummary());
    }
    co_return resolution.options;
}

// ---- Editor integration session --------------------------------------------------------------

Uuid MurlaAppState::beginEditorIntegrationSession(
    const SelectionReader::CapturedSelection& captured, Timestamp now) {
    // The engine opens the session first, then its answers are published for the interface. The
    // last diagnostic code is cleared so that one from an earlier session is not shown against
    // this one.
    const EditorIntegrationSessionStart start = EditorIntegrationBridge::begin(
        editorIntegrationEngine, captured, hasAccessibilityPermission.value(), now);
    integrationSupportLevel.set(start.supportLevel);
    integrationHasActiveSurface.set(true);
    integrationAdapterID.set(start.adapterID);
    integrationCaptureStrategy.set(start.captureStrategy);
    integrationMutationStrategy.set(start.mutationStrategy);
    integrationLastDiagnosticCode.set(std::nullopt);
    integrationTargetBundleIdentifier.set(start.targetBundleIdentifier);
    integrationTargetAppVersion.set(start.targetAppVersion);
    integrationTargetSurfaceCategory.set(start.targetSurfaceCategory);
    recordLocalProcessing("integration.session.started", start.activitySummary());
    return start.sessionID;
}

// The surface flag drops at once, even without an id, while the engine finishes the session on a
// later turn. A capture that retires the old session and then begins a new one therefore ends with
// the flag set.
void MurlaAppState::retireEditorIntegrationSession(const std::optional<Uuid>& sessionID) {
    integrationHasActiveSurface.set(false);
    if (!sessionID) {
        return;
    }
    // Later, on its own turn: a new session begun meanwhile has another id and is left alone.
    const std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The id is copied into the task because the caller's reference may be rewritePreviewSessionID
    // itself, which is reset right after this call.
    mainThread_.post([weakSelf, id = *sessionID] {
        if (auto self = weakSelf.lock()) {
            self->editorIntegrationEngine.finishSession(id);
        }
    });
}

std::string MurlaAppState::integrationSupportStatusMessage() const {
    return EditorIntegrationBridge::supportStatusMessage(integrationSupportLevel.value());
}

std::string MurlaAppState::integrationAdapterDisplayName() const {
    return EditorIntegrationBridge::adapterDisplayName(integrationAdapterID.value());
}

std::string MurlaAppState::integrationCaptureStrategyDisplayName() const {
    return EditorIntegrationBridge::captureStrategyDisplayName(integrationCaptureStrategy.value());
}

// Goes from the most specific name to the least: the application the selection came from, the last
// one in front, then the session's bundle identifier. With the first two empty, the identifier
// itself is shown.
std::string MurlaAppState::integrationCompatibilityAppName() const {
    if (!selectedTextTargetAppName.empty()) {
        return selectedTextTargetAppName;
    }
    if (!previousAppName.value().empty()) {
        return previousAppName.value();
    }
    if (!integrationTargetBundleIdentifier.value().empty()) {
        return integrationTargetBundleIdentifier.value();
    }
    return "No editor selected";
}

} // namespace murla
