/*
 * Exercises how the app state builds writing-action requests and how it records Style Lab examples
 * from a rewrite preview. The recording tests share one path: switch the history on, fill the
 * preview properties, call recordStyleLabExample, then settle so the queued work has run before
 * the published list is read. The active example id links a preview to the verdict after it: a
 * saved preview sets it and a saved verdict clears it, so the order of calls decides whether an
 * example is completed or added. One test swaps in a file system that can be told to fail, to see
 * what survives a lost write.
 */
#include "core/styles/TranslationDirectionResolver.hpp"

#include "StateFixture.hpp"
#include "support/FailingFileSystem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

class StateWritingActionsTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Fills the properties a finished rewrite leaves behind, without running a model. Nothing is
    // recorded here; that takes a later recordStyleLabExample call, which reads these values. The
    // target application's name is reached through Internals.
    void showPreview(MurlaAppState& state, const std::string& original,
                     const std::string& revised) {
        state.selectedText.set(original);
        state.proposedText.set(revised);
        state.lastWritingActionKind.set(WritingActionKind::native);
        state.lastModelExecutionPolicy.set(ModelExecutionPolicy::local);
        state.rewritePreviewModelDescription.set("Qwen small");
        test::Internals::selectedTextTargetAppName(state) = "Mail";
    }
};

TEST_F(StateWritingActionsTest, RequestsCarryThePairOnlyForTranslate) {
    MurlaAppState& state = make();
    state.translationFirstLanguageName.set("   ");
    state.translationFirstLanguageCode.set(" fr ");
    state.translationSecondLanguageName.set("German");
    state.translationSecondLanguageCode.set("");
    const TranslationLanguagePair pair = state.currentTranslationPair();
    // Each of the four fields falls back on its own: the blank first name becomes English while
    // its code is only trimmed to "fr", and the empty second code becomes "es" even though the
    // name beside it stays German.
    EXPECT_EQ(pair, (TranslationLanguagePair{.firstLanguageName = Text("English"),
                                             .firstLanguageCode = Text("fr"),
                                             .secondLanguageName = Text("German"),
                                             .secondLanguageCode = Text("es")}));

    // Text is passed here as well, so the empty fields come from the kind of action and not from
    // missing input.
    for (const auto kind : {WritingActionKind::edit, WritingActionKind::native}) {
        const auto request = state.writingActionRequest(kind, std::string("Hallo Welt"));
        EXPECT_EQ(request.kind, kind);
        EXPECT_EQ(request.translationPair, std::nullopt);
        EXPECT_EQ(request.translationDirection, std::nullopt);
        EXPECT_EQ(request.inputOrigin, std::nullopt);
    }
    // Without text there is nothing to judge a direction by, so the pair is set and the direction
    // stays empty.
    const auto withoutText = state.writingActionRequest(WritingActionKind::translate, std::nullopt);
    EXPECT_EQ(withoutText.translationPair, pair);
    EXPECT_EQ(withoutText.translationDirection, std::nullopt);
    const auto withText =
        state.writingActionRequest(WritingActionKind::translate, std::string("Guten Morgen"));
    // The expected value comes from the resolver itself: this pins that the state hands over this
    // text and this pair, not which direction is right for them.
    EXPECT_EQ(withText.translationDirection,
              TranslationDirectionResolver::direction("Guten Morgen", pair));
}

TEST_F(StateWritingActionsTest, AVerdictCompletesTheLatestPreview) {
    MurlaAppState& state = make();
    state.styleLabHistoryEnabled.set(true);
    showPreview(state, "first text", "first revised");
    state.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    showPreview(state, "second text", "second revised");
    state.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    // Copied before the verdict, because completing the example clears the active id.
    const auto second = test::Internals::activeStyleLabExampleID(state);
    ASSERT_TRUE(second);

    state.recordStyleLabExample(StyleLabExampleOutcome::accepted);

    settle();
    const auto& examples = state.styleLabExamples.value();
    ASSERT_EQ(examples.size(), 2u);
    // Newest first, so index 0 is the second preview. It keeps its id and the list stays at two:
    // the verdict changed the outcome in place, and the older preview at index 1 is untouched.
    EXPECT_EQ(examples[0].id, *second);
    EXPECT_EQ(examples[0].outcome, StyleLabExampleOutcome::accepted);
    EXPECT_EQ(examples[0].appName, "Mail");
    EXPECT_EQ(examples[0].mode, ModelExecutionPolicy::local);
    EXPECT_EQ(examples[1].outcome, StyleLabExampleOutcome::preview);
    EXPECT_EQ(state.selectedStyleLabExampleID.value(), second);
    EXPECT_EQ(test::Internals::activeStyleLabExampleID(state), std::nullopt);
    // Reading the file back and comparing whole lists also checks that order and fields on disk
    // match what is published.
    EXPECT_EQ(test::Internals::styleLabHistoryStore(state)->load(), examples);

    // A verdict with no active preview records a new, completed example; the previous
    // application's name stands in for a missing one.
    test::Internals::selectedTextTargetAppName(state).clear();
    state.previousAppName.set("Editor");
    state.recordStyleLabExample(StyleLabExampleOutcome::rejected);
    settle();
    ASSERT_EQ(state.styleLabExamples.value().size(), 3u);
    EXPECT_EQ(state.styleLabExamples.value()[0].outcome, StyleLabExampleOutcome::rejected);
    EXPECT_EQ(state.styleLabExamples.value()[0].appName, "Editor");
    EXPECT_EQ(test::Internals::activeStyleLabExampleID(state), std::nullopt);
}

TEST_F(StateWritingActionsTest, AVerdictGivenWhileThePreviewIsStillBeingWrittenCompletesIt) {
    MurlaAppState& state = make();
    state.styleLabHistoryEnabled.set(true);
    showPreview(state, "text", "revised");
    state.recordStyleLabExample(StyleLabExampleOutcome::preview);
    // No settle between the two calls, so the verdict arrives before the preview has been saved or
    // published. It must still find that preview, leaving one example instead of two.
    state.recordStyleLabExample(StyleLabExampleOutcome::accepted);
    EXPECT_TRUE(state.styleLabExamples.value().empty()) << "written off the main thread";
    settle();
    const auto& examples = state.styleLabExamples.value();
    ASSERT_EQ(examples.size(), 1u);
    EXPECT_EQ(examples[0].outcome, StyleLabExampleOutcome::accepted);
    EXPECT_EQ(test::Internals::styleLabHistoryStore(state)->load(), examples);

    // Switching the history off forgets the file too, after the writes before it.
    state.recordStyleLabExample(StyleLabExampleOutcome::rejected);
    // The rejected verdict is still queued at this point. If it ran after the forgetting, it would
    // bring back an example in a history that is switched off.
    state.styleLabHistoryEnabled.set(false);
    settle();
    EXPECT_TRUE(state.styleLabExamples.value().empty());
    EXPECT_TRUE(test::Internals::styleLabHistoryStore(state)->load().empty());
}

TEST_F(StateWritingActionsTest, NothingIsRecordedWhenOffOrBlank) {
    MurlaAppState& state = make();
    showPreview(state, "text", "revised");
    state.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    EXPECT_TRUE(state.styleLabExamples.value().empty());
    EXPECT_EQ(test::Internals::activeStyleLabExampleID(state), std::nullopt);
    // With the history off, not even an empty file may appear.
    EXPECT_FALSE(std::filesystem::exists(StyleLabHistoryStore::defaultFilePath(paths)));

    state.styleLabHistoryEnabled.set(true);
    // One blank side is enough to skip the recording: first the original holds only whitespace,
    // then the proposal does. The outcome makes no difference.
    showPreview(state, " \n ", "revised");
    state.recordStyleLabExample(StyleLabExampleOutcome::dismissed);
    settle();
    showPreview(state, "text", "  ");
    state.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    EXPECT_TRUE(state.styleLabExamples.value().empty());
    EXPECT_EQ(state.selectedStyleLabExampleID.value(), std::nullopt);
}

TEST_F(StateWritingActionsTest, AFailingStoreKeepsTheProperties) {
    // Wraps the real file system, so the first preview is saved normally and only the writes after
    // failOperation are refused.
    FailingFileSystem failing(RealFileSystem::shared());
    auto parts = collaborators();
    parts.styleLabHistoryStore = std::make_shared<StyleLabHistoryStore>(
        StyleLabHistoryStore::defaultFilePath(paths), failing);
    // Built by hand because the store has to be exchanged before the state is made.
    state = MurlaAppState::make(std::move(parts));
    MurlaAppState& lab = *state;
    lab.styleLabHistoryEnabled.set(true);
    showPreview(lab, "text", "revised");
    lab.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    // Copies, not references: they are compared with the live values after the failed write.
    const auto examples = lab.styleLabExamples.value();
    const auto active = test::Internals::activeStyleLabExampleID(lab);
    const auto selected = lab.selectedStyleLabExampleID.value();
    ASSERT_TRUE(active);

    failing.failOperation(FileOperation::writeAtomic);
    showPreview(lab, "other", "other revised");
    lab.recordStyleLabExample(StyleLabExampleOutcome::preview);
    settle();
    EXPECT_FALSE(lab.styleErrorMessage.value().empty());
    // The refused preview leaves no trace beside the error message: list, active id and selection
    // still describe the first preview.
    EXPECT_EQ(lab.styleLabExamples.value(), examples);
    EXPECT_EQ(test::Internals::activeStyleLabExampleID(lab), active);
    EXPECT_EQ(lab.selectedStyleLabExampleID.value(), selected);

    // Completing fails too: the verdict stays in memory, the link to the preview stays.
    lab.recordStyleLabExample(StyleLabExampleOutcome::accepted);
    settle();
    // The verdict lands on the first preview, the only example there is. The active id is not
    // cleared, unlike after a verdict that was saved.
    EXPECT_EQ(lab.styleLabExamples.value()[0].outcome, StyleLabExampleOutcome::accepted);
    EXPECT_EQ(test::Internals::activeStyleLabExampleID(lab), active);
    EXPECT_EQ(lab.selectedStyleLabExampleID.value(), selected);
}

} // namespace
} // namespace murla
