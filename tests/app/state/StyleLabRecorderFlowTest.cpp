// The Style Lab recorder on its own, built from its ports with plain published values and a
// history file in a temporary folder: a verdict completes the preview it follows however far the
// file work has got, switching the history off wins over work still queued, and a recorder that
// went while the file was written publishes nothing.

#include "app/state/flows/StyleLabRecorder.hpp"

#include "base/FileSystem.hpp"
#include "support/TempDir.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

using Outcome = StyleLabExampleOutcome;

// Holds everything the recorder is wired to, so a test can change an input, step either executor
// by hand and read the results without an app state around it.
struct RecorderHarness {
    RecorderHarness() {
        // This body runs after the recorder below has been built, so the tests rely on the
        // recorder reading the live values when it records and not copying them when it is made.
        selectedText.set("teh draft");
        proposedText.set("the draft");
        historyEnabled.set(true);
    }

    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main;
    ManualExecutor blocking;
    // A real store on a real file, so load() shows what was written independently of what was
    // published.
    std::shared_ptr<StyleLabHistoryStore> store = std::make_shared<StyleLabHistoryStore>(
        dir / "StyleLabHistory.json", RealFileSystem::shared());
    Published<bool> historyEnabled{false};
    Published<std::string> selectedText{std::string()};
    Published<std::string> proposedText{std::string()};
    Published<WritingActionKind> action{WritingActionKind::edit};
    Published<ModelExecutionPolicy> modelPolicy{ModelExecutionPolicy::local};
    Published<std::string> modelDescription{std::string("Local")};
    Published<std::string> previousAppName{std::string("Kate")};
    Published<std::vector<StyleLabExample>> examples;
    Published<std::optional<Uuid>> selectedExampleID{std::nullopt};
    Published<std::string> errorMessage{std::string()};
    // Declared last because its ports use the members above: it is built after them and destroyed
    // before them. The target application's name is always empty here, which makes the recorder
    // fall back to previousAppName, "Kate".
    std::shared_ptr<StyleLabRecorder> recorder = StyleLabRecorder::make(
        StyleLabRecorder::Ports{.context = test::flowContext(main, blocking, clock),
                                .store = store,
                                .historyEnabled = historyEnabled,
                                .selectedText = selectedText,
                                .proposedText = proposedText,
                                .action = action,
                                .modelPolicy = modelPolicy,
                                .modelDescription = modelDescription,
                                .rewriteTargetAppName = [] { return std::string(); },
                                .previousAppName = previousAppName,
                                .examples = examples,
                                .selectedExampleID = selectedExampleID,
                                .errorMessage = errorMessage});

    // Work hops between the executors: recording starts on main, the file write runs on blocking,
    // and the result is published from main again. The loop ends only after a pass in which
    // neither ran anything. The sum makes both run on every pass, where a short-circuiting ||
    // could skip the second.
    void settle() {
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
};

// Keeps the order of the list, so comparing the outcomes also checks that the newest comes first.
std::vector<Outcome> outcomesOf(const std::vector<StyleLabExample>& examples) {
    std::vector<Outcome> outcomes;
    for (const StyleLabExample& example : examples) {
        outcomes.push_back(example.outcome);
    }
    return outcomes;
}

TEST(StyleLabRecorderFlowTest, AVerdictCompletesThePreviewItFollowsWhereverTheFileWorkStands) {
    // Take the third row: the preview is added, the accepted verdict completes it and ends the
    // link, so the rejected verdict finds no preview and goes in front as a new example. Three
    // calls leave {rejected, accepted}.
    const struct {
        const char* name;
        std::vector<Outcome> given;
        // Newest first, as the file keeps them.
        std::vector<Outcome> kept;
    } cases[] = {
        {"accepted preview", {Outcome::preview, Outcome::accepted}, {Outcome::accepted}},
        {"verdict without a preview", {Outcome::rejected}, {Outcome::rejected}},
        {"a second verdict is an example of its own",
         {Outcome::preview, Outcome::accepted, Outcome::rejected},
         {Outcome::rejected, Outcome::accepted}},
        {"a new preview after a verdict",
         {Outcome::preview, Outcome::rejected, Outcome::preview},
         {Outcome::preview, Outcome::rejected}},
    };
    for (const auto& c : cases) {
        // Each row runs twice. Without settling in between, all calls are queued before any file
        // work is done, and the end result has to be the same.
        for (const bool settledBetween : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (settledBetween ? ", settled" : ""));
            RecorderHarness h;
            for (const Outcome outcome : c.given) {
                h.recorder->record(outcome);
                if (settledBetween) {
                    h.settle();
                }
            }
            h.settle();

            EXPECT_EQ(outcomesOf(h.examples.value()), c.kept);
            EXPECT_EQ(outcomesOf(h.store->load()), c.kept);
            // Stops the test before front() is called on an empty list.
            ASSERT_FALSE(h.examples.value().empty());
            // The selection follows the newest example, whether it was just added or just
            // completed.
            EXPECT_EQ(h.selectedExampleID.value(), h.examples.value().front().id);
            EXPECT_EQ(h.examples.value().front().appName, "Kate");
            EXPECT_EQ(h.errorMessage.value(), "");
        }
    }
}

TEST(StyleLabRecorderFlowTest, SwitchingTheHistoryOffWinsOverWorkStillQueued) {
    RecorderHarness h;
    h.recorder->record(Outcome::preview);
    h.settle();
    // Makes sure there is something to forget; otherwise the empty checks below would prove
    // nothing.
    ASSERT_EQ(h.store->load().size(), 1U);

    h.recorder->record(Outcome::accepted);
    h.historyEnabled.set(false);
    // Nothing in the harness reacts to the switch, so the test makes this call itself. The
    // accepted verdict is still queued and must neither publish nor write when it runs afterwards.
    h.recorder->forgetExamples();
    h.settle();

    EXPECT_TRUE(h.examples.value().empty());
    EXPECT_EQ(h.selectedExampleID.value(), std::nullopt);
    EXPECT_TRUE(h.store->load().empty());
}

TEST(StyleLabRecorderFlowTest, ARecorderThatWentWhileTheFileWasWrittenPublishesNothing) {
    RecorderHarness h;
    h.recorder->record(Outcome::preview);
    h.main.runUntilIdle(); // the write now waits on the blocking executor
    // Gives up the harness's reference between the write being queued and its result coming back,
    // the moment at which a callback could reach a recorder that is gone.
    h.recorder.reset();
    h.settle();

    EXPECT_TRUE(h.examples.value().empty());
    EXPECT_EQ(h.selectedExampleID.value(), std::nullopt);
    // The write that was already queued still reaches the file; only the publishing is dropped.
    EXPECT_EQ(h.store->load().size(), 1U);
}

} // namespace
} // namespace murla
