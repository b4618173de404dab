/*
 * Gives tests references into a live state object, by way of static functions that hold nothing
 * themselves. Some accessors go through internals() to what the state object holds for its flows,
 * others through a flow pointer to that flow's own fields, and a few return a whole flow so that a
 * test can call its steps. Since references come back, a test can assign through them as well as
 * read, and such an assignment bypasses the flow's own methods. The test namespace adds a short
 * alias and the accountSync() shorthand.
 */
#pragma once

// The one way tests reach what the state object keeps private: the flows' internals, to arrange a
// situation or read where a flow stands, and the focused-selection export's two switches, which
// no flow sets.

#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/LocalDictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

namespace murla {

// Any class whose private members are used here must name this struct as a friend, so renaming it
// or moving it to another namespace means changing those declarations too.
struct MurlaAppStateTestAccess {
    static AccountSettingsSync::Progress& accountSettings(MurlaAppState& state) {
        return state.accountSettingsSync_->progress();
    }
    // The const in the return type is deliberate: a raw or standard smart pointer inside a const
    // object still leads to a mutable target, so constness has to be added by hand.
    static const AccountSettingsSync::Progress& accountSettings(const MurlaAppState& state) {
        return state.accountSettingsSync_->progress();
    }

    // What the state object keeps for its flows; const for a const state object.
    static MurlaAppState::Internals& internals(MurlaAppState& state) { return *state.internals_; }
    // The accessors below that call internals(state) get their constness from this pair of
    // overloads: a const state selects this one, and the field then comes back as a const
    // reference.
    static const MurlaAppState::Internals& internals(const MurlaAppState& state) {
        return *state.internals_;
    }

    // The stores and collaborators the object holds, by their names; const for a const state
    // object.
    static auto& voiceSessionHistoryStore(auto& state) {
        return internals(state).voiceSessionHistoryStore;
    }
    static auto& pendingCloudVoiceJobStore(auto& state) {
        return internals(state).pendingCloudVoiceJobStore;
    }
    static auto& usageLedgerStore(auto& state) { return internals(state).usageLedgerStore; }
    static auto& styleLabHistoryStore(auto& state) { return internals(state).styleLabHistoryStore; }
    static auto& rewriteHistoryStore(auto& state) { return internals(state).rewriteHistoryStore; }
    static auto& accountSettingsCache(auto& state) { return internals(state).accountSettingsCache; }
    static auto& clerkSignInController(auto& state) {
        return internals(state).clerkSignInController;
    }
    static auto& localModelStore(auto& state) { return internals(state).localModelStore; }
    // Tests stand in for another computer by replacing the hardware it reports.
    static auto& localModelResourcePreflight(auto& state) {
        return internals(state).localModelResourcePreflight;
    }
    static auto& ownBundleID(auto& state) { return internals(state).ownBundleID; }

    // The flows' own fields, by their names; const for a const state object.
    static auto& localDictationPolishRetry(auto& state) {
        return state.localDictation_->polishRetry_;
    }
    // Refers to the same frontmost_ object that recordFrontmostApplication() updates. Assigning
    // here changes this field alone.
    static auto& previousApp(auto& state) { return state.frontmost_->previousApp_; }
    static auto& frontmostActivations_(auto& state) { return state.frontmost_->activations_; }
    // A desktop activation of `application`, recorded as the desktop's event records it.
    static void recordFrontmostApplication(MurlaAppState& state,
                                           const RunningApplication& application) {
        // Going through record() runs the same code as a real activation, so whatever it maintains
        // changes together, which setting previousApp() by hand would not do.
        state.frontmost_->record(application);
    }
    // This and the other accessors that go through review_ share one object inside the rewrite
    // review flow. Setting one field leaves its neighbours as they were, so a test that arranges a
    // review in progress must set each field its scenario depends on.
    static auto& selectedTextTargetApp(auto& state) {
        return state.rewriteReview_->review_.selectedTextTargetApp;
    }
    static auto& selectedTextTargetAppName(auto& state) {
        return state.rewriteReview_->review_.selectedTextTargetAppName;
    }
    static auto& activeSelectionRewriteTask(auto& state) {
        return state.rewriteReview_->review_.activeSelectionRewriteTask;
    }
    static auto& rewritePreviewSessionID(auto& state) {
        return state.rewriteReview_->review_.rewritePreviewSessionID;
    }
    // The result is a live reference. To compare the value before and after a step, copy it with
    // plain auto; a variable declared auto& would follow the change and compare equal to itself.
    static auto& rewriteCaptureGeneration(auto& state) {
        return state.rewriteReview_->review_.rewriteCaptureGeneration;
    }
    static auto& acceptedRewritePreviewApplyInFlight(auto& state) {
        return state.rewriteReview_->review_.acceptedRewritePreviewApplyInFlight;
    }
    static auto& acceptedRewritePreviewSuppressCaptureUntil(auto& state) {
        return state.rewriteReview_->review_.acceptedRewritePreviewSuppressCaptureUntil;
    }
    static auto& acceptedRewritePreviewPostApplyCaptureSuppressionInterval(auto& state) {
        return state.rewriteReview_->review_
            .acceptedRewritePreviewPostApplyCaptureSuppressionInterval;
    }
    static auto& acceptedRewritePreviewPasteCancellation(auto& state) {
        return state.rewriteReview_->review_.acceptedRewritePreviewPasteCancellation;
    }
    static auto& acceptedRewritePreviewReceiptCandidate(auto& state) {
        return state.rewriteReview_->review_.acceptedRewritePreviewReceiptCandidate;
    }
    static auto& rewritePreviewTimeoutSeconds(auto& state) {
        return state.rewriteReview_->review_.rewritePreviewTimeoutSeconds;
    }
    // The Style Lab example recorded for the preview on screen, waiting for its verdict.
    static auto& activeStyleLabExampleID(auto& state) {
        return state.styleLabRecorder_->activeExampleID_;
    }
    static auto& activationObserver(auto& state) { return state.frontmost_->activationObserver_; }
    static auto& contextBoundaryObservers(auto& state) {
        return state.frontmost_->contextBoundaryObservers_;
    }
    static auto& cancellables(auto& state) { return internals(state).cancellables; }
    // A field of the same flow object that localModels() returns, as are
    // parakeetResidentGeneration and pendingLocalModelWarmupRequest.
    static auto& parakeetPreparation(auto& state) {
        return state.localModels_->parakeetPreparation;
    }
    static auto& parakeetResidentGeneration(auto& state) {
        return state.localModels_->parakeetResidentGeneration;
    }
    // The local models' flow: the warm-up, the model choice and the transcribers.
    static LocalModelsFlow& localModels(MurlaAppState& state) { return *state.localModels_; }
    // Lets a test holding a const state inspect the flow without being able to change it through
    // this reference.
    static const LocalModelsFlow& localModels(const MurlaAppState& state) {
        return *state.localModels_;
    }
    static auto& preferenceObservers(auto& state) {
        return state.preferences_->preferenceObservers_;
    }
    static auto& rewriteHistoryProcessingMode(auto& state) {
        return state.rewriteReview_->review_.rewriteHistoryProcessingMode;
    }
    static auto& rewriteHistoryProvider(auto& state) {
        return state.rewriteReview_->review_.rewriteHistoryProvider;
    }
    static auto& rewriteHistoryModel(auto& state) {
        return state.rewriteReview_->review_.rewriteHistoryModel;
    }
    static auto& pendingLocalModelWarmupRequest(auto& state) {
        return state.localModels_->pendingLocalModelWarmupRequest;
    }
    static auto& pendingManualImportEnvelope(auto& state) {
        return internals(state).pendingManualImportEnvelope;
    }
    // The isLoading accessors have two owners: this one and the voice history one read the
    // preferences object, while the CloudKit, server sync and cloud voice history ones read
    // internals().
    static auto& isLoadingStyleOverrideRouting(auto& state) {
        return state.preferences_->isLoadingStyleOverrideRouting_;
    }
    static auto& isLoadingVoiceHistorySettings(auto& state) {
        return state.preferences_->isLoadingVoiceHistorySettings_;
    }
    static auto& isLoadingCloudKitPrivateSyncSettings(auto& state) {
        return internals(state).isLoadingCloudKitPrivateSyncSettings;
    }
    static auto& isLoadingMurlaServerSyncSettings(auto& state) {
        return internals(state).isLoadingMurlaServerSyncSettings;
    }
    static auto& isLoadingCloudVoiceHistorySettings(auto& state) {
        return internals(state).isLoadingCloudVoiceHistorySettings;
    }
    static auto& inFlightRefresh(auto& state) { return state.cloudSession_->inFlightRefresh_; }
    // From here to cloudVoiceRetryPolicy() the fields belong to the queue that cloudVoiceQueue()
    // returns. The tasks, the ids and the scheduled time and scope are separate fields, so a test
    // that sets one by hand has to keep the others consistent with it.
    static auto& pendingCloudVoiceResumeTask(auto& state) {
        return state.cloudVoiceQueue_->pendingCloudVoiceResumeTask;
    }
    static auto& pendingCloudVoiceRetryTask(auto& state) {
        return state.cloudVoiceQueue_->pendingCloudVoiceRetryTask;
    }
    static auto& pendingCloudVoiceResumeID(auto& state) {
        return state.cloudVoiceQueue_->pendingCloudVoiceResumeID;
    }
    static auto& pendingCloudVoiceForegroundOperationID(auto& state) {
        return state.cloudVoiceQueue_->pendingCloudVoiceForegroundOperationID;
    }
    static auto& scheduledPendingCloudVoiceRetryAt(auto& state) {
        return state.cloudVoiceQueue_->scheduledPendingCloudVoiceRetryAt;
    }
    static auto& scheduledPendingCloudVoiceRetryScope(auto& state) {
        return state.cloudVoiceQueue_->scheduledPendingCloudVoiceRetryScope;
    }
    static auto& activePendingCloudVoiceOwnerScope(auto& state) {
        return state.cloudVoiceQueue_->activePendingCloudVoiceOwnerScope;
    }
    static auto& cloudVoiceRetryPolicy(auto& state) {
        return state.cloudVoiceQueue_->cloudVoiceRetryPolicy;
    }
    // Lives in the same session object as inFlightRefresh(), which cloudSession() returns whole.
    static auto& cloudAuthGeneration(auto& state) { return state.cloudSession_->authGeneration_; }
    static auto& richSelectionExecutionRolloutDecision(auto& state) {
        return state.rewriteReview_->review_.richSelectionExecutionRolloutDecision;
    }
    static auto& dictationRecordingConfiguration(auto& state) {
        return state.dictation_->dictationRecordingConfiguration;
    }
    // The dictation loop, for the steps tests drive one at a time.
    static DictationFlow& dictation(MurlaAppState& state) { return *state.dictation_; }
    // The session object: the request path, the refresh and the bearer.
    static CloudSession& cloudSession(MurlaAppState& state) { return *state.cloudSession_; }
    // The cloud dictation queue, for the steps tests drive one at a time.
    static CloudVoiceQueue& cloudVoiceQueue(MurlaAppState& state) {
        return *state.cloudVoiceQueue_;
    }
    // The account dictation setting's synchronisation.
    static AccountSettingsSync& accountSettingsSync(MurlaAppState& state) {
        return *state.accountSettingsSync_;
    }

    // Both switches are written on every call: passing true and false turns the gate on and also
    // turns the probe off, even if it was on. To change one alone, pass the other's current value,
    // read with the two getters below.
    static void setFocusedSelectionExport(MurlaAppState& state, bool featureGate,
                                          bool probeDiagnostics) {
        state.rewriteReview_->review_.focusedSelectionExportLiveEditLoopFeatureGateEnabled =
            featureGate;
        state.rewriteReview_->review_.focusedSelectionExportLiveProbeDiagnosticsEnabled =
            probeDiagnostics;
    }
    // Returns a copy, so unlike the reference accessors it cannot be used to change the switch;
    // setFocusedSelectionExport() does that.
    static bool focusedSelectionExportGate(const MurlaAppState& state) {
        return state.rewriteReview_->review_.focusedSelectionExportLiveEditLoopFeatureGateEnabled;
    }
    static bool focusedSelectionExportProbe(const MurlaAppState& state) {
        return state.rewriteReview_->review_.focusedSelectionExportLiveProbeDiagnosticsEnabled;
    }
};

namespace test {

using Internals = MurlaAppStateTestAccess;

// Where the account dictation setting's synchronisation stands.
inline AccountSettingsSync::Progress& accountSync(MurlaAppState& state) {
    return MurlaAppStateTestAccess::accountSettings(state);
}
// Both overloads are marked inline because they are defined at namespace scope in a header, and
// several test sources including it would otherwise each define them. Functions defined inside the
// struct are inline already.
inline const AccountSettingsSync::Progress& accountSync(const MurlaAppState& state) {
    return MurlaAppStateTestAccess::accountSettings(state);
}

} // namespace test

} // namespace murla
