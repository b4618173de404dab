/*
 * Checks how a plain set of popover inputs turns into the content the popover shows: one panel,
 * the rows around it and the dictation cards. Most tests start from the same quiet inputs, change
 * a few values, call PopoverContent::make and compare the result, so a difference can be traced to
 * the values that were changed. The loop state picks the panel, and in the idle state the
 * permission, the recording and the dictation results decide whether there is a panel at all. The
 * later tests look at the cards, partly through make and partly through the functions that build a
 * single card or one of its lines.
 */
#include "app/popover/PopoverContent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using PopoverLoop = PopoverInputs::Loop;

// Fills in just the job and its text. Engine, polish and route stay at their defaults, so a test
// that cares about them sets them itself.
PopoverDictationResult popoverResult(const std::string& jobID, const std::string& text) {
    PopoverDictationResult result;
    result.jobID = jobID;
    result.displayText = text;
    return result;
}

// Accessibility granted, nothing recorded, nothing to say: the quiet popover.
PopoverInputs quietInputs() {
    // The loop state, the active mode and the results are left at their defaults; the tests below
    // rely on that default loop state being the idle one.
    PopoverInputs inputs;
    inputs.onboardingCompleted = true;
    inputs.hasAccessibilityPermission = true;
    return inputs;
}

TEST(PopoverContent, IdleRowsFollowTheirOwnConditionsOnly) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // that captured a local would not convert.
        void (*change)(PopoverInputs&);
        PopoverPanel panel;
        bool callout;
        bool recording;
        std::size_t cards;
    };
    // The first two rows show that a result with empty text counts as no result: no card, and no
    // idle panel opened for it. The other three each open the idle panel for a single reason, and
    // the remaining columns prove that this reason does not switch on its neighbours.
    const std::vector<Case> cases{
        {"nothing to show: header only", [](PopoverInputs&) {}, PopoverPanel::none, false, false,
         0},
        {"a last dictation with empty text",
         [](PopoverInputs& i) { i.lastDictationResult = popoverResult("a", ""); },
         PopoverPanel::none, false, false, 0},
        {"no Accessibility: the callout alone",
         [](PopoverInputs& i) { i.hasAccessibilityPermission = false; }, PopoverPanel::idle, true,
         false, 0},
        {"recording without an earlier result: the meter alone",
         [](PopoverInputs& i) { i.isRecording = true; }, PopoverPanel::idle, false, true, 0},
        {"a last dictation with text",
         [](PopoverInputs& i) { i.lastDictationResult = popoverResult("a", "Hello"); },
         PopoverPanel::idle, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverInputs inputs = quietInputs();
        c.change(inputs);
        const PopoverContent content = PopoverContent::make(inputs);
        EXPECT_EQ(content.panel, c.panel);
        EXPECT_EQ(content.idleShowsPermissionCallout, c.callout);
        EXPECT_EQ(content.idleShowsRecording, c.recording);
        EXPECT_EQ(content.dictationCards.size(), c.cards);
        // These four are no columns of the table because they must stay off in every row:
        // permission, recording and a last result have no influence on banner, undo offer, status
        // or footer.
        EXPECT_FALSE(content.showsOnboardingBanner);
        EXPECT_FALSE(content.undoOfferText.has_value());
        EXPECT_FALSE(content.showsStatus);
        EXPECT_FALSE(content.showsFooter);
    }
}

TEST(PopoverContent, EveryLoopStateBringsItsPanel) {
    struct Case {
        PopoverLoop loop;
        bool receipt;
        PopoverPanel panel;
    };
    // The applied state is listed twice because it alone does not settle the panel: with a receipt
    // there is something to show, without one the panel is the empty one.
    const std::vector<Case> cases{
        {PopoverLoop::captured, false, PopoverPanel::progress},
        {PopoverLoop::rewriting, false, PopoverPanel::progress},
        {PopoverLoop::preview, false, PopoverPanel::review},
        {PopoverLoop::applying, false, PopoverPanel::applying},
        {PopoverLoop::applied, true, PopoverPanel::receipt},
        {PopoverLoop::applied, false, PopoverPanel::empty},
        {PopoverLoop::error, false, PopoverPanel::error},
    };
    for (const Case& c : cases) {
        // The enum value is traced as a number, which has to be looked up in PopoverInputs::Loop
        // when a case fails.
        SCOPED_TRACE(static_cast<int>(c.loop));
        PopoverInputs inputs = quietInputs();
        inputs.loop = c.loop;
        inputs.hasAppliedRewriteReceipt = c.receipt;
        // The idle panel's content never leaks into another loop state.
        inputs.lastDictationResult = popoverResult("a", "Hello");
        const PopoverContent content = PopoverContent::make(inputs);
        EXPECT_EQ(content.panel, c.panel);
        EXPECT_TRUE(content.dictationCards.empty());
    }
}

TEST(PopoverContent, ErrorWithoutAccessibilityCarriesTheCalloutAndTheMessage) {
    PopoverInputs inputs = quietInputs();
    inputs.loop = PopoverLoop::error;
    inputs.loopErrorMessage = "Select some text first.";
    // The error state by itself does not bring the callout. It takes the missing permission as
    // well, which the second half adds while the message stays the same.
    EXPECT_FALSE(PopoverContent::make(inputs).errorShowsPermissionCallout);

    inputs.hasAccessibilityPermission = false;
    const PopoverContent content = PopoverContent::make(inputs);
    EXPECT_EQ(content.panel, PopoverPanel::error);
    EXPECT_EQ(content.errorMessage, "Select some text first.");
    EXPECT_TRUE(content.errorShowsPermissionCallout);
}

TEST(PopoverContent, ReviewTitleFollowsTheWritingAction) {
    const std::vector<std::pair<WritingActionKind, std::string>> cases{
        {WritingActionKind::edit, "Corrected grammar"},
        {WritingActionKind::native, "Natural text"},
        {WritingActionKind::translate, "Translated text"},
    };
    for (const auto& [kind, title] : cases) {
        PopoverInputs inputs = quietInputs();
        inputs.loop = PopoverLoop::preview;
        inputs.lastWritingActionKind = kind;
        EXPECT_EQ(PopoverContent::make(inputs).reviewTitle, title);
    }
}

TEST(PopoverContent, BannerUndoStatusAndFooterEachFollowTheirValue) {
    // All the values are set together to show that the rows do not exclude one another. Each is
    // off in the quiet inputs, as the idle test checks.
    PopoverInputs inputs = quietInputs();
    inputs.onboardingCompleted = false;
    inputs.pendingUndoAppName = "Mousepad";
    inputs.statusMessage = "Rejected.";
    inputs.hasHotkeyRegistrationFailures = true;
    inputs.activeMode = ProcessingMode::cloud;
    const PopoverContent content = PopoverContent::make(inputs);
    EXPECT_TRUE(content.showsOnboardingBanner);
    // The offer is a sentence built around the app name, not the bare name.
    EXPECT_EQ(content.undoOfferText, "Change applied in Mousepad");
    EXPECT_TRUE(content.showsStatus);
    EXPECT_TRUE(content.showsFooter);
    EXPECT_EQ(content.modeLabel, "Cloud");
    // Nothing else opens the panel row.
    EXPECT_EQ(content.panel, PopoverPanel::none);
}

TEST(PopoverContent, ModePickerIsOffDuringADictation) {
    PopoverInputs inputs = quietInputs();
    EXPECT_TRUE(PopoverContent::make(inputs).modePickerEnabled);
    // No mode has been set at this point, so this is also the label of the default mode.
    EXPECT_EQ(PopoverContent::make(inputs).modeLabel, "Local");
    inputs.hasActiveDictationSession = true;
    EXPECT_FALSE(PopoverContent::make(inputs).modePickerEnabled);
}

TEST(PopoverDictationCards, TwoDurableResultsAreRecoveredCardsAndTheLastOneGetsNoCardOfItsOwn) {
    PopoverInputs inputs = quietInputs();
    inputs.lastDictationResult = popoverResult("b", "Second");
    // Job b arrives twice, as the last dictation and as a pending result. Three entries therefore
    // give two cards, in the order of the pending list.
    inputs.pendingDictationResults = {popoverResult("b", "Second"), popoverResult("a", "First")};
    const PopoverContent content = PopoverContent::make(inputs);
    // ASSERT rather than EXPECT, since the indexing that follows would read past the end of a
    // shorter vector.
    ASSERT_EQ(content.dictationCards.size(), 2U);
    EXPECT_EQ(content.dictationCards[0].jobID, "b");
    EXPECT_EQ(content.dictationCards[1].jobID, "a");
    for (const PopoverDictationCard& card : content.dictationCards) {
        EXPECT_EQ(card.title, "Recovered dictation");
        EXPECT_TRUE(card.durablePending);
        EXPECT_TRUE(card.showsDismiss);
    }

    // Once the pending results are gone the same job b, still the last dictation, gets its own
    // card. It has another title and no dismiss button, because nothing durable is left to
    // dismiss.
    inputs.pendingDictationResults.clear();
    const PopoverContent last = PopoverContent::make(inputs);
    ASSERT_EQ(last.dictationCards.size(), 1U);
    EXPECT_EQ(last.dictationCards[0].title, "Last dictation");
    EXPECT_FALSE(last.dictationCards[0].showsDismiss);
    EXPECT_EQ(last.dictationCards[0].text, "Second");
}

TEST(PopoverDictationCards, EngineAndPolishLines) {
    struct Case {
        const char* name;
        void (*fill)(PopoverDictationResult&);
        // In both columns nullopt means no line at all, which is different from a line with empty
        // text.
        std::optional<std::string> engine;
        std::optional<std::string> polish;
    };
    const std::vector<Case> cases{
        {"nothing known", [](PopoverDictationResult&) {}, std::nullopt, std::nullopt},
        {"language only", [](PopoverDictationResult& r) { r.detectedLanguageCode = "de"; },
         "language DE", std::nullopt},
        {"transcription names win over the general ones",
         [](PopoverDictationResult& r) {
             // All five values are present, yet the general provider and model do not appear in
             // the line. The language code is put in upper case, en-us becoming EN-US, and comes
             // last.
             r.provider = "murla";
             r.model = "general";
             r.transcriptionProvider = "whisper.cpp";
             r.transcriptionModel = "base.en";
             r.detectedLanguageCode = "en-us";
         },
         "whisper.cpp \u00B7 base.en \u00B7 language EN-US", std::nullopt},
        {"general names stand in",
         [](PopoverDictationResult& r) {
             r.provider = "cloud";
             r.model = "scribe";
         },
         "cloud \u00B7 scribe", std::nullopt},
        {"an empty name is no name",
         [](PopoverDictationResult& r) {
             r.transcriptionProvider = "";
             r.provider = "cloud";
             r.postProcessingProvider = "";
             r.postProcessingModel = "qwen";
         },
         "cloud", "Polish: qwen"},
        {"polish model without provider",
         [](PopoverDictationResult& r) { r.postProcessingModel = "qwen2.5-3b"; }, std::nullopt,
         "Polish: qwen2.5-3b"},
        {"polish with provider",
         [](PopoverDictationResult& r) {
             r.postProcessingProvider = "llama.cpp";
             r.postProcessingModel = "qwen2.5-3b";
         },
         std::nullopt, "Polish: llama.cpp \u00B7 qwen2.5-3b"},
        {"a polish provider without a model shows nothing",
         [](PopoverDictationResult& r) { r.postProcessingProvider = "llama.cpp"; }, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverDictationResult result = popoverResult("a", "Hi");
        // One result feeds both line functions, so a row also shows that the transcription values
        // do not leak into the polish line or the other way round.
        c.fill(result);
        EXPECT_EQ(dictationEngineLine(result), c.engine);
        EXPECT_EQ(dictationPolishLine(result), c.polish);
    }
}

TEST(PopoverDictationCards, RouteLabelAndItsSpokenForm) {
    PopoverDictationResult result = popoverResult("a", "Hi");
    result.processingRoute = ProcessingMode::cloud;
    const PopoverDictationCard cloud = dictationCard(result, false, quietInputs());
    EXPECT_EQ(cloud.routeLabel, "Cloud");
    // The spoken label is a full phrase because the one-word label would not say what it refers to
    // when read aloud.
    EXPECT_EQ(cloud.routeAccessibilityLabel, "Processed in the cloud");
    result.processingRoute = ProcessingMode::local;
    const PopoverDictationCard local = dictationCard(result, false, quietInputs());
    EXPECT_EQ(local.routeLabel, "Local");
    EXPECT_EQ(local.routeAccessibilityLabel, "Processed locally");
}

TEST(PopoverDictationCards, PasteAndRetryWaitForTheDictationAndTheRetryCopyAndDismissDoNot) {
    struct Case {
        const char* name;
        bool active;
        bool retrying;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"free", false, false, true},
        {"dictating", true, false, false},
        {"retrying", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverInputs inputs = quietInputs();
        inputs.hasActiveDictationSession = c.active;
        inputs.isRetryingLocalDictationPolish = c.retrying;
        // The retry job is b in every row, also when no retry runs. Being named here makes the
        // retry button appear; the two flags decide whether it can be pressed.
        inputs.localDictationPolishRetryJobID = "b";
        inputs.lastDictationResult = popoverResult("b", "Two");
        inputs.pendingDictationResults = {popoverResult("b", "Two"), popoverResult("a", "One")};
        const PopoverContent content = PopoverContent::make(inputs);
        ASSERT_EQ(content.dictationCards.size(), 2U);
        const PopoverDictationCard& matching = content.dictationCards[0];
        const PopoverDictationCard& other = content.dictationCards[1];
        EXPECT_EQ(matching.pasteEnabled, c.enabled);
        // The button stays visible while disabled, so the card keeps its controls when a dictation
        // or a retry starts.
        EXPECT_TRUE(matching.showsRetry);
        EXPECT_EQ(matching.retryEnabled, c.enabled);
        EXPECT_TRUE(matching.showsDismiss);
        // Retry only on the job it belongs to.
        EXPECT_FALSE(other.showsRetry);
        // False even in the free row, where the matching card's retry is enabled, because job a is
        // not the one that can be retried.
        EXPECT_FALSE(other.retryEnabled);
        // Paste is blocked on both cards, although the retry concerns job b alone.
        EXPECT_EQ(other.pasteEnabled, c.enabled);
    }
}

} // namespace
} // namespace murla
