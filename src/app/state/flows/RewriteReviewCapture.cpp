// One writing action from its hot key to the review: the gate after an apply, the selection read
// through accessibility (off the main thread), e-mail addresses and links shielded by
// placeholders, the editor-integration session the capture is bound to, the rewrite under a
// watchdog, the preview rebuilt off the main thread and published.
//
// Every continuation checks that its review is still the one on screen (rewritePreviewSessionID)
// before it writes anything; a capture that comes back from a blocking call after a newer capture
// started gives up silently.

#include "app/state/flows/RewriteReviewFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/dictation/DictationRefusal.hpp"
#include "app/rewrite/EditorIntegrationBridge.hpp"
#include "base/Enum.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveProbeDiagnostic.hpp"
#include "integration/engine/EditorIntegrationEngine.hpp"

namespace murla {

namespace {

// Runs a writing action as one coroutine started on the main thread: it clears the old review,
// reads the selection, shields it, opens an integration session, awaits the rewrite and publishes
// the preview. Two keys in review_ tell a resumed step whether it still matters: the capture
// generation until a session exists, then the session id. Slow calls go to the blocking executor,
// and because other main-thread work may run meanwhile, the key and the flow's existence are
// tested again afterwards. Errors from the steps travel to one handler in
// captureAndRewriteSelection, while the watchdog can end the same press on its own.
constexpr std::string_view kContextChangedRunAgain =
    "Selection context changed. Run Murla again to rewrite this text.";

// An exception_ptr can be inspected only by throwing it again, hence the try around a rethrow. The
// text goes to the status line as it is; anything not derived from std::exception gets the fixed
// sentence.
std::string errorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The writing action failed.";
    }
}

// The reason code a failed press ends with on the lifecycle log; the class of anything else
// follows as its detail.
std::pair<std::string_view, std::string> rewriteFailureReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SelectionReaderError& failure) {
        switch (failure.errorCase()) {
        case SelectionReaderError::Case::accessibilityNotTrusted:
            return {"accessibility_unavailable", {}};
        case SelectionReaderError::Case::noFocusedElement:
            return {"no_focused_element", {}};
        case SelectionReaderError::Case::noSelectedText:
            return {"no_selected_text", {}};
        case SelectionReaderError::Case::selectionUnreadable:
            return {"selection_unreadable", {}};
        }
    } catch (const SensitiveContentError&) {
        return {"sensitive_content", {}};
    } catch (const CancellationError&) {
        return {"cancelled", {}};
    } catch (const DeadlineExceededError&) {
        return {"timed_out", {}};
    } catch (...) {
    }
    // Reached from the empty catch-all, and also if a reader error carried a case the switch does
    // not list. Only the error's class is logged here, not its message.
    return {"error", "error_class=" + usageErrorClass(error)};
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

void RewriteReviewFlow::startWritingActionFromHotKey(WritingActionKind action) {
    // Both refusals log directly instead of through endRewritePress, because no generation has
    // been taken yet. Only the earlier dictation still being sent is also explained on the status
    // line.
    if (ports_.hasActiveDictationSession()) {
        if (ports_.sendsEarlierDictation()) {
            ports_.context.showStatus(std::string(kEarlierDictationSendingMessage));
            logRewriteEnding("ignored", kRefusedEarlierDictationSending);
            return;
        }
        logRewriteEnding("ignored", "dictation_active");
        return;
    }
    spawn(ports_.context.mainThread,
          captureAndRewriteSelection(action, ports_.settings.defaultModelPolicy.value()));
}

Task<void> RewriteReviewFlow::captureAndRewriteSelection(WritingActionKind action,
                                                         ModelExecutionPolicy modelPolicy) {
    // The coroutine may be suspended while the flow goes away, so guard.alive() has to be asked
    // after a co_await before ports_ or review_ is touched.
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // Right after an apply the user's own keys are still reaching the target: ignore the press.
    if (review_.acceptedRewritePreviewApplyInFlight ||
        ports_.context.currentDate() < review_.acceptedRewritePreviewSuppressCaptureUntil) {
        // The comparison is strict: with suppression until 10.75 s, a press at 10.50 is ignored
        // and one at 10.75 goes on. When both conditions hold, the log names the apply in flight.
        logRewriteEnding("ignored", review_.acceptedRewritePreviewApplyInFlight ? "apply_in_flight"
                                                                                : "apply_settling");
        co_return;
    }
    // Comes after the gate because it drops the pending undo and the receipt; an ignored press
    // must leave those of the apply just made in place.
    clearRewriteReviewForCapture(action, modelPolicy);
    // Taken before the first suspension, so an older capture notices on its next check. If this
    // press turns 4 into 5, the capture holding 4 finds 4 != 5 when it resumes and returns.
    const std::uint64_t generation = ++review_.rewriteCaptureGeneration;
    // The press before this one gives up when it next looks.
    if (review_.unendedRewritePress) {
        // Must happen before the assignment below overwrites the old generation; after that the
        // older press could no longer match in endRewritePress and would end without a line.
        endRewritePress(*review_.unendedRewritePress, "superseded", "newer_press");
    }
    review_.unendedRewritePress = generation;
    // Used by the watchdog for its message and log entry. The rewrite itself receives modelPolicy
    // and resolves the route on its own.
    const ProcessingMode effectiveMode =
        rewriteModeFor(modelPolicy, ports_.settings.activeMode.value());

    // The worker is handed this pointer and not the flow, which may be gone by the time the call
    // returns.
    Accessibility* accessibility = &ports_.accessibility;
    const bool trusted = co_await runBlocking(
        ports_.context.blocking, [accessibility] { return accessibility->isTrusted(false); });
    // Nothing is logged for a superseded capture: the newer press has already written its ending.
    if (!guard.alive() || generation != review_.rewriteCaptureGeneration) {
        co_return;
    }
    // Published before the selection is read, because the capture options and the integration
    // session take the trust value from this property.
    ports_.capture.hasAccessibilityPermission.set(trusted);
    if (!trusted) {
        ports_.review.loopState.set(
            EditLoopState::error("Accessibility permission is required to read selected text."));
        ports_.context.showStatus("Grant Accessibility to edit selected text.");
        endRewritePress(generation, "failed", "accessibility_unavailable");
        co_return;
    }

    // Declared outside the try so that the handling below can tell how far the capture came: empty
    // means it failed before a session existed, set means there is a session to retire.
    std::optional<Uuid> sessionID;
    std::exception_ptr failure;
    try {
        std::optional<SelectionReader::CapturedSelection> captured =
            co_await readSelectionForRewrite(generation);
        if (!captured) {
            co_return;
        }
        // Shielding comes before the capture is adopted, so a failure here leaves the selected
        // text, its metadata and its apply context unpublished and no session begun.
        RewritePreviewProtection protection = protectCapturedSelection(captured->text);
        // The request is built from the selection as captured, while the rewrite below gets the
        // shielded text as its input.
        const WritingActionRequest request = adoptCapturedSelection(*captured, action);
        sessionID = beginEditorIntegrationSession(*captured, ports_.context.currentDate());
        // From here on the session id replaces the generation as the test for late results.
        // Nothing suspends between adopting the capture and awaiting the rewrite, so other
        // main-thread work cannot meet a half-bound review.
        review_.rewritePreviewSessionID = sessionID;
        announceCapturedSelection(*captured);

        // Has to follow the announcement, which sets the captured state. The watchdog and the
        // context-changed branch below act only while the state is rewriting.
        ports_.review.loopState.set(EditLoopState::rewriting());
        startRewritePreviewTimeoutWatchdog(*sessionID, effectiveMode, action);

        TaskHandle<std::string> rewriteTask =
            spawn(ports_.context.mainThread,
                  rewrite(protection.rewriteInput.str(), request, modelPolicy));
        // Shared through review_ so that the next press can cancel it in
        // clearRewriteReviewForCapture; the local handle stays usable after that one is reset.
        review_.activeSelectionRewriteTask = rewriteTask;
        std::string candidate;
        try {
            candidate = co_await rewriteTask;
        } catch (const CancellationError&) {
            // The flow itself was cancelled: its rewrite goes too.
            if (isCancelled()) {
                rewriteTask.cancel();
            }
            // Handled below like other failures. If a newer press cancelled the rewrite, the
            // session id no longer matches and the handler returns without a word; otherwise the
            // press ends with reason cancelled.
            throw;
        }
        if (!guard.alive()) {
            co_return;
        }
        // A newer capture may have stored its own task by now, and clearing the handle then would
        // leave that rewrite beyond the reach of the next press.
        if (review_.rewritePreviewSessionID == sessionID) {
            review_.activeSelectionRewriteTask.reset();
        }

        if (isRewritePreviewSessionCurrent(*sessionID)) {
            co_await publishRewritePreview(*sessionID, std::move(protection), std::move(candidate));
            if (guard.alive() && isRewritePreviewSessionCurrent(*sessionID)) {
                // publishRewritePreview returns nothing, so the result is read from the loop
                // state: preview counts as shown, any other state as failed with no_apply.
                if (ports_.review.loopState.value().kind() == EditLoopState::Kind::preview) {
                    endRewritePress(generation, "shown",
                                    ports_.review.copyOnly.value() ? "copy_only" : "none");
                } else {
                    endRewritePress(generation, "failed", "no_apply");
                }
            }
        } else if (review_.rewritePreviewSessionID == sessionID &&
                   ports_.review.loopState.value().kind() == EditLoopState::Kind::rewriting) {
            // The id is still this review's but the session no longer counts as current, so the
            // user is told to run the action again. With a different id the screen belongs to
            // another review and is left alone.
            invalidateRewritePreviewContext(std::string(kContextChangedRunAgain));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!guard.alive()) {
        co_return;
    }
    // Before a session exists the generation decides, afterwards the session does. A capture that
    // lost its place must not put its error over the review that replaced it.
    if (sessionID ? !isRewritePreviewSessionCurrent(*sessionID)
                  : generation != review_.rewriteCaptureGeneration) {
        co_return;
    }
    if (sessionID) {
        retireEditorIntegrationSession(sessionID);
    }
    const std::string message = errorMessage(failure);
    ports_.review.loopState.set(EditLoopState::error(message));
    ports_.context.showStatus(message);
    const auto [reason, detail] = rewriteFailureReason(failure);
    endRewritePress(generation, "failed", reason, detail);
}

void RewriteReviewFlow::logRewriteEnding(std::string_view outcome, std::string_view reason,
                                         std::string_view detail) {
    if (!ports_.context.logLifecycle) {
        return;
    }
    // For example, an ignored press gives "rewrite ended outcome=ignored reason=dictation_active";
    // a detail, when there is one, follows after a space.
    std::string line = "rewrite ended outcome=";
    line += outcome;
    line += " reason=";
    line += reason;
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    ports_.context.logLifecycle(line);
}

void RewriteReviewFlow::endRewritePress(std::uint64_t generation, std::string_view outcome,
                                        std::string_view reason, std::string_view detail) {
    // An empty optional is unequal to any number, so a second ending is dropped as well as one
    // from an older press. After generation 4 has ended once, another call with 4 finds nothing
    // and returns.
    if (review_.unendedRewritePress != generation) {
        return;
    }
    review_.unendedRewritePress.reset();
    logRewriteEnding(outcome, reason, detail);
}

// Returns the published review and the bookkeeping to their empty state without suspending. The
// selected text is not touched here; adoptCapturedSelection replaces it once a new selection has
// been read and shielded.
void RewriteReviewFlow::clearRewriteReviewForCapture(WritingActionKind action,
                                                     ModelExecutionPolicy modelPolicy) {
    // The previous review goes, and so does its claim on late answers: its session is retired
    // and its id cleared, so whatever its rewrite still returns can never be applied over the
    // selection read now.
    if (review_.activeSelectionRewriteTask) {
        review_.activeSelectionRewriteTask->cancel();
        review_.activeSelectionRewriteTask.reset();
    }
    if (review_.rewritePreviewSessionID) {
        // The id is handed over before it is reset on the next line, since retiring needs it to
        // finish the right session.
        retireEditorIntegrationSession(review_.rewritePreviewSessionID);
        review_.rewritePreviewSessionID.reset();
    }
    ports_.review.copyOnly.set(false);
    ports_.review.proposedText.set(std::string());
    ports_.review.diffTokens.set({});
    ports_.review.diffHunks.set({});
    ports_.review.rejectedDiffHunkIDs.set({});
    hideRewritePreviewPanel();
    ports_.applied.pendingUndo.set(std::nullopt);
    ports_.applied.appliedReceipt.set(std::nullopt);
    ports_.review.keyboardFocus.set(std::nullopt);
    review_.acceptedRewritePreviewReceiptCandidate.reset();
    ports_.applied.appliedUndoExpired.set(false);
    ports_.capture.selectedTextMetadata.set(std::nullopt);
    ports_.capture.selectedTextApplyContext.set(std::nullopt);
    ports_.capture.selectionAnchor.set(std::nullopt);
    review_.selectedTextTargetApp.reset();
    review_.selectedTextTargetAppName.clear();
    ports_.review.modelDescription.set(std::string());
    // Cleared so that the next preview's history entry cannot carry the route, provider or model
    // of the previous one.
    review_.rewriteHistoryProcessingMode.reset();
    review_.rewriteHistoryProvider.reset();
    review_.rewriteHistoryModel.reset();
    // Recorded before anything can fail, so these two name what was asked for even when no
    // selection is read afterwards.
    ports_.capture.lastAction.set(action);
    ports_.capture.lastModelPolicy.set(modelPolicy);
}

// Awaits the options, the application in front and the selection in turn, testing for a newer
// press after each. An empty result tells the caller to stop without reporting; errors from the
// read pass through to its handler.
Task<std::optional<SelectionReader::CapturedSelection>>
RewriteReviewFlow::readSelectionForRewrite(std::uint64_t generation) {
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // The order of the two tests matters: the generation is read through this, which is valid only
    // while the guard still finds the flow.
    auto superseded = [&guard, this, generation] {
        return !guard.alive() || generation != review_.rewriteCaptureGeneration;
    };
    auto chooseOptions = focusedSelectionExportLiveEditLoopSelectionCaptureOptions(
        RichSelectionCapturePolicy::metadataOnly);
    const SelectionCaptureOptions options = co_await std::move(chooseOptions);
    if (superseded()) {
        co_return std::nullopt;
    }
    // As for a dictation: the window manager knows of a new front window before its news
    // reaches this program.
    const std::optional<RunningApplication> source = co_await ports_.readFrontmostAtPress();
    if (superseded()) {
        co_return std::nullopt;
    }
    // The review belongs to this application, whatever news of activations arrives meanwhile.
    review_.selectedTextTargetApp = source;
    // Copied on the main thread, so the worker owns its function, source and options and does not
    // reach into the flow while the target application answers.
    auto readSelection = ports_.services.readSelection;
    auto read = [readSelection, source, options] { return readSelection(source, options); };
    SelectionReader::CapturedSelection captured =
        co_await runBlocking(ports_.context.blocking, read);
    if (superseded()) {
        co_return std::nullopt;
    }
    co_return captured;
}

RewritePreviewProtection RewriteReviewFlow::protectCapturedSelection(const std::string& text) {
    std::optional<RewritePreviewProtection> protection;
    try {
        protection = RewritePreviewProtection::prepare(text);
    } catch (const RewritePreviewProtectionError&) {
        ports_.context.recordLocalProcessing("selection.protected_placeholders.failed",
                                             "invalid span plan");
        // Replaces the internal error with a sentence fit for the user; the caller's handler shows
        // it, and no session has to be retired at this point.
        throw MurlaAppError::userFacing("Murla skipped this rewrite because protected "
                                        "references could not be prepared safely.");
    }
    if (protection->protectedPlan) {
        ports_.context.recordLocalProcessing("selection.protected_placeholders",
                                             protection->metadataSummary().value_or(std::string()));
    }
    // The explicit move is needed because returning a dereferenced optional would copy the
    // protection.
    return std::move(*protection);
}

WritingActionRequest
RewriteReviewFlow::adoptCapturedSelection(const SelectionReader::CapturedSelection& captured,
                                          WritingActionKind action) {
    ports_.capture.selectedText.set(captured.text);
    WritingActionRequest request = ports_.writingActionRequest(action, captured.text);
    ports_.capture.selectedTextMetadata.set(captured.metadata);
    ports_.capture.selectedTextApplyContext.set(captured.applyContext);
    ports_.capture.selectionAnchor.set(captured.rewritePreviewAnchor);
    const std::optional<RunningApplication>& source = review_.selectedTextTargetApp;
    // An application without a name counts as none: the name last known to the settings is used
    // then, and it may itself be empty.
    review_.selectedTextTargetAppName =
        source && !source->name.empty() ? source->name : ports_.settings.previousAppName.value();
    return request;
}

// Call after beginEditorIntegrationSession, since the status message is built from the support
// level which that call publishes.
void RewriteReviewFlow::announceCapturedSelection(
    const SelectionReader::CapturedSelection& captured) {
    ports_.context.showStatus(integrationSupportStatusMessage());
    ports_.review.loopState.set(EditLoopState::captured());
    ports_.context.recordLocalProcessing("selection.capture", captured.metadata.summary());
    ports_.context.recordLocalProcessing(
        "rewrite_preview.anchor_capture",
        captured.rewritePreviewAnchor ? captured.rewritePreviewAnchor->diagnosticSummary()
                                      : std::string("source=unavailable exact_candidates=0"));
    const RichSelectionExecutionDecision decision = rewritePreviewRichSelectionExecutionDecision(
        captured.metadata, RichSelectionExecutionStage::capture);
    // The decision is used here for diagnostics alone and does not change the capture. A selection
    // with none of the three rich traits adds no entry.
    if (review_.richSelectionExecutionRolloutDecision.diagnosticsEnabled &&
        (decision.hasRichRepresentation || decision.containsEmbeddedObjectPlaceholder ||
         decision.containsAppPrivateFlavor)) {
        ports_.context.recordLocalProcessing("rewrite_preview.rich_selection_execution",
                                             decision.telemetrySummary());
    }
}

Task<void> RewriteReviewFlow::publishRewritePreview(Uuid sessionID,
                                                    RewritePreviewProtection protection,
                                                    std::string candidate) {
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // The format-preserving routes stay off, so the preview is always rebuilt as plain text: the
    // placeholders restored and the words diffed against the selection.
    const RewritePreviewProtection& shields = protection;
    // References are enough: candidate and protection were passed by value into this coroutine,
    // which stays suspended until the worker is done with them.
    auto rebuild = [&candidate, &shields] {
        return PlainTextRewritePreview::reconstruct(candidate, shields);
    };
    std::optional<RewritePreviewPreviewStateAssemblyResult> preview;
    try {
        preview.emplace(co_await runBlocking(ports_.context.blocking, rebuild));
    } catch (const RewritePreviewProtectionError&) {
        if (!guard.alive()) {
            co_return;
        }
        ports_.context.recordLocalProcessing("selection.protected_placeholders.failed",
                                             "placeholder integrity check failed");
        // Leaves through the caller's handler, which retires the session and shows this sentence,
        // so no preview with altered references is published.
        throw MurlaAppError::userFacing("Murla skipped this rewrite because protected "
                                        "references changed during rewriting.");
    }
    if (!guard.alive() || !isRewritePreviewSessionCurrent(sessionID)) {
        co_return;
    }
    // Whether the target is still in front decides between the panel and copy only.
    auto frontmostQuery = ports_.services.rewritePreviewFrontmostProcessID;
    // An operation that is not installed yields no process id, and applyRewritePreviewState has to
    // decide without one.
    auto askFrontmost = [frontmostQuery]() -> std::optional<pid_t> {
        return frontmostQuery ? frontmostQuery() : std::nullopt;
    };
    const std::optional<pid_t> frontmost =
        co_await runBlocking(ports_.context.blocking, askFrontmost);
    // The second wait gave a newer press or a context change another chance to replace the review.
    // Nothing suspends after this check, so the preview is applied to the review it was built for.
    if (!guard.alive() || !isRewritePreviewSessionCurrent(sessionID)) {
        co_return;
    }
    applyRewritePreviewState(*preview, frontmost);
}

void RewriteReviewFlow::startRewritePreviewTimeoutWatchdog(const Uuid& sessionID,
                                                           ProcessingMode mode,
                                                           WritingActionKind action) {
    // Written as !(x > 0) so that NaN disables the watchdog along with zero and negative values,
    // which x <= 0 would not do.
    if (!(review_.rewritePreviewTimeoutSeconds > 0) ||
        !ports_.services.scheduleRewritePreviewOneShot) {
        return;
    }
    // The model named in the message is the chosen one now, whatever the route.
    std::string modelID = "unknown";
    // A failed model lookup must not stop the rewrite: the id then stays "unknown" in the local
    // message and in the timeout entry, which names it on either route.
    try {
        const LocalModelSelectionDecision decision =
            ports_.localModels.selectedLocalRewriteModelDecision();
        if (decision.record) {
            modelID = decision.record->id.str();
        }
    } catch (const std::exception&) {
    }
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // The one-shot is not cancelled when the rewrite ends, so it must recognise a stale call by
    // itself. With 75 seconds set and a preview shown after 20, the callback finds the state no
    // longer rewriting and returns.
    ports_.services.scheduleRewritePreviewOneShot(
        review_.rewritePreviewTimeoutSeconds, [guard, sessionID, mode, action, modelID] {
            auto self = guard.alive();
            if (!self || self->review_.rewritePreviewSessionID != sessionID ||
                self->ports_.review.loopState.value().kind() != EditLoopState::Kind::rewriting) {
                return;
            }
            const std::string message =
                mode == ProcessingMode::cloud
                    ? "Cloud " + unicode::toLower(displayName(action)) +
                          " is taking too long. Try again in a moment."
                    : "Local model " + modelID +
                          " is taking too long to prepare. Try qwen2.5-1.5b or restart Murla "
                          "before using this model again.";
            RewriteReviewFlow& flow = *self;
            // The matching session id means no newer press has started, since that would have
            // reset the id. Ending the press before the invalidation gives its line the reason
            // timed_out; a later ending finds nothing left to end.
            if (flow.review_.unendedRewritePress) {
                flow.endRewritePress(*flow.review_.unendedRewritePress, "failed", "timed_out");
            }
            flow.ports_.context.recordLocalProcessing(
                "selection." + std::string(rawValue(action)) + ".timeout",
                "mode=" + std::string(rawValue(mode)) + " action=" + std::string(rawValue(action)) +
                    " model=" + modelID);
            flow.invalidateRewritePreviewContext(message);
        });
}

Task<SelectionCaptureOptions>
RewriteReviewFlow::focusedSelectionExportLiveEditLoopSelectionCaptureOptions(
    RichSelectionCapturePolicy richCapturePolicy) {
    const FlowGuard<RewriteReviewFlow> guard(*this);
    const bool featureGate = review_.focusedSelectionExportLiveEditLoopFeatureGateEnabled;
    const bool recordProbe = review_.focusedSelectionExportLiveProbeDiagnosticsEnabled;
    const std::optional<RunningApplication> target = ports_.previousApplication();
    FocusedSelectionExportCopyCommandRequestBuilder::TargetContext targetContext;
    if (target) {
        targetContext.hasTargetApp = true;
        if (!target->applicationId.empty()) {
            targetContext.bundleID = target->applicationId;
        }
        targetContext.isTargetAppTerminated = ports_.workspace.isTerminated(target->pid);
    }
    const FocusedSelectionExportLiveEnablementPlan plan =
        FocusedSelectionExportLiveEditLoopRequestAssembly::plan({
            .featureGateEnabled = featureGate,
            .attemptFocusedSelectionExport = featureGate,
            .permissionState = FocusedSelectionExportPermissionState(
                ports_.settings.focusedSelectionExportAllowedBundleIDs.value()),
            .target = targetContext,
            .isAccessibilityTrusted = ports_.capture.hasAccessibilityPermission.value(),
            .richCapturePolicy = richCapturePolicy,
        });

    // Carries the options and the probe's finding back from the worker together. Its default,
    // plain text only, is what the caller gets when no gate runs.
    struct Resolution {
        SelectionCaptureOptions options = SelectionCaptureOptions::plainTextOnly();
        std::optional<FocusedSelectionExportLiveProbeDiagnostic> diagnostic;
    };
    Resolution resolution;
    if (plan.status == FocusedSelectionExportLiveEnablementStatus::ready &&
        ports_.services.makeFocusedSelectionExportLiveCaptureOptionsGate) {
        const FocusedSelectionExportLiveEnablementRequest& ready = plan.request;
        // Built from the plan's own request rather than from the settings again, so the gate works
        // with the same authorization and target state the plan was judged on.
        const FocusedSelectionExportCopyCommandPipelineRequest request{
            .attemptFocusedSelectionExport = ready.attemptFocusedSelectionExport,
            .authorization = ready.authorization,
            .richCapturePolicy = ready.richCapturePolicy,
            .isAccessibilityTrusted = ready.isAccessibilityTrusted,
            .targetState = {ready.hasTargetApp, ready.isTargetAppTerminated},
        };
        // The gate activates the target, sends its Copy command and reads the pasteboard it
        // wrote, and the probe reads that pasteboard again: all of it waits on other processes.
        auto resolve = [makeGate = ports_.services.makeFocusedSelectionExportLiveCaptureOptionsGate,
                        target, request, plan, recordProbe] {
            Resolution resolved;
            const FocusedSelectionExportLiveCaptureOptionsGate gate = makeGate(target);
            // A gate without a resolver leaves the plain-text options in place.
            if (gate.resolveReadyFocusedSelectionExport) {
                resolved.options = gate.resolveReadyFocusedSelectionExport(request);
            }
            if (recordProbe) {
                resolved.diagnostic = FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(
                    plan, resolved.options);
            }
            return resolved;
        };
        resolution = co_await runBlocking(ports_.context.blocking, resolve);
        // Without the flow the probe's finding cannot be recorded and is dropped. The options are
        // still returned, and the caller's own check ends the capture.
        if (!guard.alive()) {
            co_return resolution.options;
        }
    } else if (recordProbe) {
        resolution.diagnostic =
            FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(plan, resolution.options);
    }
    if (resolution.diagnostic) {
        ports_.context.recordLocalProcessing("focused_selection_export.live_probe",
                                             resolution.diagnostic->telemetrySummary());
    }
    co_return resolution.options;
}

// ---- Editor integration session --------------------------------------------------------------

Uuid RewriteReviewFlow::beginEditorIntegrationSession(
    const SelectionReader::CapturedSelection& captured, Timestamp now) {
    const EditorIntegrationSessionStart start = EditorIntegrationBridge::begin(
        ports_.editorIntegration, captured, ports_.capture.hasAccessibilityPermission.value(), now);
    ports_.integration.supportLevel.set(start.supportLevel);
    ports_.integration.hasActiveSurface.set(true);
    ports_.integration.adapterID.set(start.adapterID);
    ports_.integration.captureStrategy.set(start.captureStrategy);
    ports_.integration.mutationStrategy.set(start.mutationStrategy);
    // A code left by an earlier session would otherwise be shown as belonging to this one.
    ports_.integration.lastDiagnosticCode.set(std::nullopt);
    ports_.integration.targetBundleIdentifier.set(start.targetBundleIdentifier);
    ports_.integration.targetAppVersion.set(start.targetAppVersion);
    ports_.integration.targetSurfaceCategory.set(start.targetSurfaceCategory);
    ports_.context.recordLocalProcessing("integration.session.started", start.activitySummary());
    // The id is returned and not stored here; the caller has to put it into
    // rewritePreviewSessionID, or the checks would not recognise this session.
    return start.sessionID;
}

void RewriteReviewFlow::retireEditorIntegrationSession(const std::optional<Uuid>& sessionID) {
    // Takes effect at once, even without a session id, while the engine's own clean-up waits for a
    // later turn.
    ports_.integration.hasActiveSurface.set(false);
    if (!sessionID) {
        return;
    }
    // Later, on its own turn: a new session begun meanwhile has another id and is left alone.
    const FlowGuard<RewriteReviewFlow> guard(*this);
    // The id is copied because the parameter may refer to rewritePreviewSessionID itself, which
    // clearRewriteReviewForCapture resets right after this call, before the posted work runs.
    ports_.context.mainThread.post([guard, id = *sessionID] {
        if (auto flow = guard.alive()) {
            flow->ports_.editorIntegration.finishSession(id);
        }
    });
}

// Retiring a session leaves the support level as it was, so this keeps describing the last session
// begun until another replaces it.
std::string RewriteReviewFlow::integrationSupportStatusMessage() const {
    return EditorIntegrationBridge::supportStatusMessage(ports_.integration.supportLevel.value());
}

std::string RewriteReviewFlow::integrationAdapterDisplayName() const {
    return EditorIntegrationBridge::adapterDisplayName(ports_.integration.adapterID.value());
}

std::string RewriteReviewFlow::integrationCaptureStrategyDisplayName() const {
    return EditorIntegrationBridge::captureStrategyDisplayName(
        ports_.integration.captureStrategy.value());
}

// Takes the first name that is not empty: the review's target, the previous application, then the
// bundle identifier. With the first two empty and an identifier published, the identifier itself
// is shown.
std::string RewriteReviewFlow::integrationCompatibilityAppName() const {
    if (!review_.selectedTextTargetAppName.empty()) {
        return review_.selectedTextTargetAppName;
    }
    if (!ports_.settings.previousAppName.value().empty()) {
        return ports_.settings.previousAppName.value();
    }
    if (!ports_.integration.targetBundleIdentifier.value().empty()) {
        return ports_.integration.targetBundleIdentifier.value();
    }
    return "No editor selected";
}

} // namespace murla
