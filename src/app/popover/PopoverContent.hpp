#pragma once

// What the tray popover shows, decided from a small record of the state it mirrors: the header's
// mode label and picker, which rows are present (the onboarding banner, the panel row of the
// writing-action loop or the idle panel, the undo offer, the status line and the shortcut
// warning each only when it has something to say), the review card's title, and the dictation
// cards with their texts and enabled buttons. The popover widget only follows it.
//
// The loop state and the dictation results come in as plain copies, so this folder includes
// neither the rewrite controller nor the state object.

#include "core/vocabulary/ProcessingMode.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

// The fields of a dictation result that its card reads.
struct PopoverDictationResult {
    std::string jobID;
    std::string displayText;
    ProcessingMode processingRoute = ProcessingMode::local;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> transcriptionProvider;
    std::optional<std::string> transcriptionModel;
    std::optional<std::string> detectedLanguageCode;
    std::optional<std::string> postProcessingProvider;
    std::optional<std::string> postProcessingModel;

    bool operator==(const PopoverDictationResult&) const = default;
};

struct PopoverInputs {
    enum class Loop { idle, captured, rewriting, preview, applying, applied, error };

    Loop loop = Loop::idle;
    // The loop's error message while it is `error`.
    std::string loopErrorMessage;
    ProcessingMode activeMode = ProcessingMode::local;
    bool onboardingCompleted = false;
    bool hasAccessibilityPermission = false;
    // The dictation loop is recording.
    bool isRecording = false;
    bool hasActiveDictationSession = false;
    bool hasAppliedRewriteReceipt = false;
    WritingActionKind lastWritingActionKind = WritingActionKind::edit;
    // The application name of the undo offer, while one is offered.
    std::optional<std::string> pendingUndoAppName;
    std::string statusMessage;
    bool hasHotkeyRegistrationFailures = false;
    std::optional<PopoverDictationResult> lastDictationResult;
    std::vector<PopoverDictationResult> pendingDictationResults;
    bool isRetryingLocalDictationPolish = false;
    std::optional<std::string> localDictationPolishRetryJobID;

    bool operator==(const PopoverInputs&) const = default;
};

// One card of the idle panel.
struct PopoverDictationCard {
    std::string jobID;
    bool durablePending = false;
    // "Recovered dictation" or "Last dictation".
    std::string title;
    // "Cloud" or "Local", read out as "Processed in the cloud" or "Processed locally".
    std::string routeLabel;
    std::string routeAccessibilityLabel;
    std::string text;
    std::optional<std::string> engineLine;
    std::optional<std::string> polishLine;
    bool pasteEnabled = false;
    bool showsRetry = false;
    bool retryEnabled = false;
    bool showsDismiss = false;

    bool operator==(const PopoverDictationCard&) const = default;
};

// The panel row's content; `none` means the row (and its divider) is absent.
enum class PopoverPanel { none, idle, progress, review, applying, receipt, empty, error };

struct PopoverContent {
    // "Cloud" or "Local".
    std::string modeLabel;
    // Off while a dictation is under way, so the route cannot change under it.
    bool modePickerEnabled = true;
    bool showsOnboardingBanner = false;
    PopoverPanel panel = PopoverPanel::none;
    // The idle panel's blocks, in this order; only read while `panel` is `idle`.
    bool idleShowsPermissionCallout = false;
    bool idleShowsRecording = false;
    std::vector<PopoverDictationCard> dictationCards;
    // The review card's title while `panel` is `review`.
    std::string reviewTitle;
    // The error panel's message and whether the Accessibility callout sits under it.
    std::string errorMessage;
    bool errorShowsPermissionCallout = false;
    // "Change applied in <app>" while an undo is offered.
    std::optional<std::string> undoOfferText;
    bool showsStatus = false;
    bool showsFooter = false;

    static PopoverContent make(const PopoverInputs& inputs);

    bool operator==(const PopoverContent&) const = default;
};

// "Cloud" or "Local".
std::string processingModeLabel(ProcessingMode mode);

// Whether the idle loop has anything to show: the Accessibility callout, the recording meter or a
// last dictation with text.
bool shouldShowIdlePanel(const PopoverInputs& inputs);

// The parts of the engine line that exist (transcription provider, else provider; transcription
// model, else model; "language " and the upper-case code) joined by " · "; none without parts.
std::optional<std::string> dictationEngineLine(const PopoverDictationResult& result);

// "Polish: " with "<provider> · " when there is one, then the model; none without a model.
std::optional<std::string> dictationPolishLine(const PopoverDictationResult& result);

PopoverDictationCard dictationCard(const PopoverDictationResult& result, bool durablePending,
                                   const PopoverInputs& inputs);

} // namespace murla
