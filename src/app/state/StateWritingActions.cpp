// Writing-action requests, the translation pair and the Style Lab examples.

#include "app/state/MurlaAppState.hpp"

#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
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
    // What is on screen now: the review may have moved on by the time the file takes it.
    StyleLabExample fields;
    fields.outcome = outcome;
    fields.action = lastWritingActionKind.value();
    fields.mode = lastModelExecutionPolicy.value();
    fields.modelDescription = rewritePreviewModelDescription.value();
    fields.appName =
        rewriteTargetAppName().empty() ? previousAppName.value() : rewriteTargetAppName();
    fields.originalText = selectedText.value();
    fields.revisedText = proposedText.value();
    fields.createdAt = services.currentDate();
    queueStyleLabHistoryWork([fields = std::move(fields)](MurlaAppState& state) {
        return state.storeStyleLabExample(fields);
    });
}

void MurlaAppState::queueStyleLabHistoryWork(std::function<Task<void>(MurlaAppState&)> work) {
    // Each piece of work starts once the one before it has ended, so the file sees the verdicts
    // in the order they were given and a verdict finds the preview it completes.
    auto after = [](std::optional<TaskHandle<void>> previous, std::weak_ptr<MurlaAppState> weakSelf,
                    std::function<Task<void>(MurlaAppState&)> next) -> Task<void> {
        if (previous) {
            try {
                co_await *previous;
            } catch (...) {
                // Its failure was shown by that piece of work.
            }
        }
        Task<void> body;
        {
            auto self = weakSelf.lock();
            if (!self) {
                co_return;
            }
            body = next(*self);
        }
        co_await std::move(body);
    };
    styleLabHistoryWrite_ = spawn(
        mainThread_, after(std::move(styleLabHistoryWrite_), weak_from_this(), std::move(work)));
}

Task<void> MurlaAppState::storeStyleLabExample(StyleLabExample fields) {
    // Switched off while earlier work was under way: nothing more is kept.
    if (!styleLabHistoryEnabled.value() || !styleLabHistoryStore_) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // Held by the work: the state object may go while it runs.
    const std::shared_ptr<StyleLabHistoryStore> store = styleLabHistoryStore_;
    std::string failure;

    if (fields.outcome != StyleLabExampleOutcome::preview && activeStyleLabExampleID) {
        std::vector<StyleLabExample> examples = styleLabExamples.value();
        const auto active =
            std::find_if(examples.begin(), examples.end(), [&](const StyleLabExample& example) {
                return example.id == *activeStyleLabExampleID;
            });
        if (active != examples.end()) {
            const Uuid id = active->id;
            const Timestamp createdAt = active->createdAt;
            *active = fields;
            active->id = id;
            active->createdAt = createdAt;
            // The completed fields stay in memory even when the file cannot take them.
            styleLabExamples.set(examples);
            std::vector<StyleLabExample> stored;
            try {
                auto save = [&store, &examples] {
                    store->save(examples);
                    return store->load();
                };
                stored = co_await runBlocking(blockingExecutor_, save);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            if (!weakSelf.lock()) {
                co_return;
            }
            if (!failure.empty()) {
                styleErrorMessage.set(failure);
                co_return;
            }
            styleLabExamples.set(std::move(stored));
            selectedStyleLabExampleID.set(id);
            if (activeStyleLabExampleID == id) {
                activeStyleLabExampleID.reset();
            }
            co_return;
        }
    }

    StyleLabExample example = std::move(fields);
    example.id = Uuid::random();
    std::vector<StyleLabExample> stored;
    try {
        auto append = [&store, &example] { return store->append(example); };
        stored = co_await runBlocking(blockingExecutor_, append);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    if (!failure.empty()) {
        styleErrorMessage.set(failure);
        co_return;
    }
    styleLabExamples.set(std::move(stored));
    selectedStyleLabExampleID.set(example.id);
    if (example.outcome == StyleLabExampleOutcome::preview) {
        activeStyleLabExampleID = example.id;
    } else {
        activeStyleLabExampleID.reset();
    }
}

} // namespace murla
