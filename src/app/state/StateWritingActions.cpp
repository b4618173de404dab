// Writing-action requests, the translation pair and the Style Lab examples.

#include "app/state/MurlaAppState.hpp"

#include "base/Unicode.hpp"
#include "core/styles/TranslationDirectionResolver.hpp"

#include <algorithm>

namespace murla {

namespace {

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
    if (kind != WritingActionKind::translate) {
        return request;
    }
    TranslationLanguagePair pair = currentTranslationPair();
    if (selectedText) {
        request.translationDirection = TranslationDirectionResolver::direction(*selectedText, pair);
    }
    request.translationPair = std::move(pair);
    return request;
}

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

void MurlaAppState::recordStyleLabExample(StyleLabExampleOutcome outcome) {
    if (!styleLabHistoryEnabled.value()) {
        return;
    }
    if (unicode::isBlank(selectedText.value()) || unicode::isBlank(proposedText.value())) {
        return;
    }
    const auto fill = [&](StyleLabExample& example) {
        example.outcome = outcome;
        example.action = lastWritingActionKind.value();
        example.mode = lastModelExecutionPolicy.value();
        example.modelDescription = rewritePreviewModelDescription.value();
        example.appName =
            selectedTextTargetAppName.empty() ? previousAppName.value() : selectedTextTargetAppName;
        example.originalText = selectedText.value();
        example.revisedText = proposedText.value();
    };

    if (outcome != StyleLabExampleOutcome::preview && activeStyleLabExampleID) {
        std::vector<StyleLabExample> examples = styleLabExamples.value();
        const auto active =
            std::find_if(examples.begin(), examples.end(), [&](const StyleLabExample& example) {
                return example.id == *activeStyleLabExampleID;
            });
        if (active != examples.end()) {
            fill(*active);
            const Uuid id = active->id;
            // The completed fields stay in memory even when the file cannot take them.
            styleLabExamples.set(examples);
            try {
                styleLabHistoryStore->save(examples);
                styleLabExamples.set(styleLabHistoryStore->load());
            } catch (const std::exception& error) {
                styleErrorMessage.set(error.what());
                return;
            }
            selectedStyleLabExampleID.set(id);
            activeStyleLabExampleID.reset();
            return;
        }
    }

    StyleLabExample example;
    example.id = Uuid::random();
    example.createdAt = services.currentDate();
    fill(example);
    std::vector<StyleLabExample> stored;
    try {
        stored = styleLabHistoryStore->append(example);
    } catch (const std::exception& error) {
        styleErrorMessage.set(error.what());
        return;
    }
    styleLabExamples.set(std::move(stored));
    selectedStyleLabExampleID.set(example.id);
    if (outcome == StyleLabExampleOutcome::preview) {
        activeStyleLabExampleID = example.id;
    } else {
        activeStyleLabExampleID.reset();
    }
}

} // namespace murla
