// Writing-action requests, the translation pair, and the Style Lab example recording's forward.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"
#include "app/state/flows/StyleLabRecorder.hpp"

#include "base/Unicode.hpp"
#include "core/styles/TranslationDirectionResolver.hpp"

#include <utility>

namespace murla {

namespace {

// Blank text counts as unset: " German " gives "German", while "   " gives the fallback.
Text trimmedOr(const std::string& value, std::string_view fallback) {
    std::string trimmed = unicode::trim(value);
    return trimmed.empty() ? Text(fallback) : Text(std::move(trimmed));
}

} // namespace

WritingActionRequest
MurlaAppState::writingActionRequest(WritingActionKind kind,
                                    const std::optional<std::string>& selectedText) const {
    WritingActionRequest request;
    request.kind = kind;
    // Other kinds leave with the kind alone; the pair and the direction stay as the request's
    // defaults.
    if (kind != WritingActionKind::translate) {
        return request;
    }
    TranslationLanguagePair pair = currentTranslationPair();
    // The direction depends on the text itself, so without a selection it stays unset while the
    // pair is still sent. It is resolved before the pair is moved into the request below.
    if (selectedText) {
        request.translationDirection = TranslationDirectionResolver::direction(*selectedText, pair);
    }
    request.translationPair = std::move(pair);
    return request;
}

// Each of the four fields falls back on its own. A custom language name with a blank code
// therefore gets the default code, which need not belong to that name. The values are read at the
// time of the call, so an edited setting counts from the next request on.
TranslationLanguagePair MurlaAppState::currentTranslationPair() const {
    return TranslationLanguagePair{
        .firstLanguageName = trimmedOr(translationFirstLanguageName.value(),
                                       TranslationLanguagePair::defaultFirstLanguageName),
        .firstLanguageCode = trimmedOr(translationFirstLanguageCode.value(),
                                       TranslationLanguagePair::defaultFirstLanguageCode),
        .secondLanguageName = trimmedOr(translationSecondLanguageName.value(),
                                        TranslationLanguagePair::defaultSecondLanguageName),
        .secondLanguageCode = trimmedOr(translationSecondLanguageCode.value(),
                                        TranslationLanguagePair::defaultSecondLanguageCode),
    };
}

// Keeps the preview now shown, or the user's verdict on it, in the Style Lab history
// (flows/StyleLabRecorder).
void MurlaAppState::recordStyleLabExample(StyleLabExampleOutcome outcome) {
    // The outcome is passed on unchanged; what is recorded with it comes from the ports given in
    // makeStyleLabRecorder.
    styleLabRecorder_->record(outcome);
}

std::shared_ptr<StyleLabRecorder>
MurlaAppState::Construction::makeStyleLabRecorder(MurlaAppState& state,
                                                  const FlowContext& context) {
    // The target app name is given as a function because it belongs to the rewrite review: it is
    // asked for when the recorder needs it, and rewriteReview_ is not touched while the ports are
    // built. The function holds the state by reference, so it must not be called after the state
    // has gone.
    return StyleLabRecorder::make(StyleLabRecorder::Ports{
        .context = context,
        .store = state.internals_->styleLabHistoryStore,
        .historyEnabled = state.styleLabHistoryEnabled,
        .selectedText = state.selectedText,
        .proposedText = state.proposedText,
        .action = state.lastWritingActionKind,
        .modelPolicy = state.lastModelExecutionPolicy,
        .modelDescription = state.rewritePreviewModelDescription,
        .rewriteTargetAppName = [&state] { return state.rewriteReview_->targetAppName(); },
        .previousAppName = state.previousAppName,
        .examples = state.styleLabExamples,
        .selectedExampleID = state.selectedStyleLabExampleID,
        .errorMessage = state.styleErrorMessage});
}

} // namespace murla
