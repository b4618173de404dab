/*
 * Maps a copy of the app's state to what the popover shows. PopoverContent::make fills the header,
 * lets loopPanel choose one panel from the loop state, then fills the cards, the review title or
 * the error fields only for the panel they belong to. The undo offer, the status line and the
 * footer are decided apart from the panel, so they can accompany any of them. The text helpers
 * treat an empty name like a missing one.
 */
#include "app/popover/PopoverContent.hpp"

#include "app/review/RewritePreviewFloatingContent.hpp"
#include "base/Unicode.hpp"

namespace murla {

namespace {

// An empty name says nothing: it would only leave a stray separator in the line.
const std::optional<std::string>& present(const std::optional<std::string>& value) {
    // The function returns a reference, so the empty case needs an object that outlives the call;
    // a plain local would dangle.
    static const std::optional<std::string> none;
    return value && !value->empty() ? value : none;
}

const std::optional<std::string>& firstPresent(const std::optional<std::string>& first,
                                               const std::optional<std::string>& second) {
    // An empty first value falls through to the second just as a missing one does. The result
    // refers to the caller's own optional or to the shared empty one, so it must not outlive the
    // arguments.
    return present(first) ? first : present(second);
}

PopoverPanel loopPanel(const PopoverInputs& inputs) {
    using Loop = PopoverInputs::Loop;
    switch (inputs.loop) {
    case Loop::idle:
        return shouldShowIdlePanel(inputs) ? PopoverPanel::idle : PopoverPanel::none;
    case Loop::captured:
    case Loop::rewriting:
        return PopoverPanel::progress;
    case Loop::preview:
        return PopoverPanel::review;
    case Loop::applying:
        return PopoverPanel::applying;
    case Loop::applied:
        // Without a receipt there is nothing to describe, so the row stays but takes the empty
        // panel.
        return inputs.hasAppliedRewriteReceipt ? PopoverPanel::receipt : PopoverPanel::empty;
    case Loop::error:
        return PopoverPanel::error;
    }
    // Each enumerator returns above, so only a value outside the enum gets here. With no default
    // label, compilers can warn when a new state is left out.
    return PopoverPanel::none;
}

} // namespace

std::string processingModeLabel(ProcessingMode mode) {
    return mode == ProcessingMode::cloud ? "Cloud" : "Local";
}

bool shouldShowIdlePanel(const PopoverInputs& inputs) {
    if (!inputs.hasAccessibilityPermission || inputs.isRecording) {
        return true;
    }
    return inputs.lastDictationResult && !inputs.lastDictationResult->displayText.empty();
}

std::optional<std::string> dictationEngineLine(const PopoverDictationResult& result) {
    std::string line;
    // The separator goes in ahead of a part and only once the line has text, so whichever part
    // comes first starts the line cleanly.
    auto add = [&line](const std::string& part) {
        if (!line.empty()) {
            line += " \u00B7 ";
        }
        line += part;
    };
    // Provider and model fall back independently. A transcription provider "A", no transcription
    // model, a general model "B" and the language "en" give "A · B · language EN".
    if (const auto& provider = firstPresent(result.transcriptionProvider, result.provider)) {
        add(*provider);
    }
    if (const auto& model = firstPresent(result.transcriptionModel, result.model)) {
        add(*model);
    }
    if (const auto& language = present(result.detectedLanguageCode)) {
        add("language " + unicode::toUpper(*language));
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> dictationPolishLine(const PopoverDictationResult& result) {
    // The model decides whether the line exists: a provider without a model yields no line.
    const auto& model = present(result.postProcessingModel);
    if (!model) {
        return std::nullopt;
    }
    std::string line = "Polish: ";
    if (const auto& provider = present(result.postProcessingProvider)) {
        line += *provider + " \u00B7 ";
    }
    return line + *model;
}

PopoverDictationCard dictationCard(const PopoverDictationResult& result, bool durablePending,
                                   const PopoverInputs& inputs) {
    // A dictation session or a running polish retry blocks both paste and retry, on whichever card
    // is being built.
    const bool busy = inputs.hasActiveDictationSession || inputs.isRetryingLocalDictationPolish;
    const bool cloud = result.processingRoute == ProcessingMode::cloud;
    PopoverDictationCard card;
    card.jobID = result.jobID;
    card.durablePending = durablePending;
    card.title = durablePending ? "Recovered dictation" : "Last dictation";
    card.routeLabel = processingModeLabel(result.processingRoute);
    card.routeAccessibilityLabel = cloud ? "Processed in the cloud" : "Processed locally";
    card.text = result.displayText;
    card.engineLine = dictationEngineLine(result);
    card.polishLine = dictationPolishLine(result);
    card.pasteEnabled = !busy;
    // Retry belongs to a single job, so it shows only on the card with that job's ID. The
    // has_value test must come first, as the comparison dereferences the optional.
    card.showsRetry = inputs.localDictationPolishRetryJobID.has_value() &&
                      *inputs.localDictationPolishRetryJobID == result.jobID;
    card.retryEnabled = card.showsRetry && !busy;
    card.showsDismiss = durablePending;
    return card;
}

PopoverContent PopoverContent::make(const PopoverInputs& inputs) {
    PopoverContent content;
    content.modeLabel = processingModeLabel(inputs.activeMode);
    content.modePickerEnabled = !inputs.hasActiveDictationSession;
    content.showsOnboardingBanner = !inputs.onboardingCompleted;
    content.panel = loopPanel(inputs);
    if (content.panel == PopoverPanel::idle) {
        content.idleShowsPermissionCallout = !inputs.hasAccessibilityPermission;
        content.idleShowsRecording = inputs.isRecording;
        // Pending results replace the last dictation instead of joining it: two pending ones give
        // two "Recovered dictation" cards, in their stored order, and no "Last dictation".
        if (!inputs.pendingDictationResults.empty()) {
            for (const PopoverDictationResult& result : inputs.pendingDictationResults) {
                content.dictationCards.push_back(dictationCard(result, true, inputs));
            }
        } else if (inputs.lastDictationResult && !inputs.lastDictationResult->displayText.empty()) {
            content.dictationCards.push_back(
                dictationCard(*inputs.lastDictationResult, false, inputs));
        }
    }
    if (content.panel == PopoverPanel::review) {
        content.reviewTitle = rewritePreviewTitle(inputs.lastWritingActionKind);
    }
    if (content.panel == PopoverPanel::error) {
        content.errorMessage = inputs.loopErrorMessage;
        content.errorShowsPermissionCallout = !inputs.hasAccessibilityPermission;
    }
    if (inputs.pendingUndoAppName) {
        content.undoOfferText = "Change applied in " + *inputs.pendingUndoAppName;
    }
    content.showsStatus = !inputs.statusMessage.empty();
    content.showsFooter = inputs.hasHotkeyRegistrationFailures;
    return content;
}

} // namespace murla
