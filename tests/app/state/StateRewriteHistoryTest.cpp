/*
 * Exercises the rewrite history of MurlaAppState: recording an entry, exporting the entries as a
 * zip archive, and clearing them along with archives left on disk. A test sets the state's fields
 * directly or through test::Internals, calls the operation, and lets the fixture's settle() run
 * the queued work before it looks at the result. Two things serve as evidence: the stored entries
 * with their revision counter, and the real files under the fixture's directories. Each archive
 * sits in a folder of its own below the runtime directory, so the checks look at that folder as
 * well as at the file.
 */
#include "base/async/TaskHandle.hpp"

#include "StateFixture.hpp"
#include "support/FailingFileSystem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murla {
namespace {

namespace fs = std::filesystem;

// A missing string stays missing and does not turn into an empty Text, so a row without a source
// matches only an entry that has no source application.
std::optional<Text> optionalTextOf(const std::optional<std::string>& text) {
    return text ? std::optional<Text>(Text(*text)) : std::nullopt;
}

class StateRewriteHistoryTest : public ::testing::Test, protected test::StateFixture {
protected:
    // Drives a task to its end without moving virtual time, so it suits only work that needs no
    // timer. An exception thrown by the task comes out of result(), which is why the failing
    // export below is spawned by hand.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(main, std::move(task));
        settle();
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    std::vector<RewriteHistoryEntry> stored() {
        return run(state->rewriteHistoryEntries(RewriteHistoryPeriod::all));
    }

    fs::path exportParent() const { return *paths.runtimeDir; }
};

TEST_F(StateRewriteHistoryTest, EntriesTakeActionRouteAndSourceFromTheRewrite) {
    MurlaAppState& state = make();
    struct Row {
        WritingActionKind kind;
        ModelExecutionPolicy policy;
        ProcessingMode activeMode;
        std::optional<ProcessingMode> reportedRoute;
        std::optional<RunningApplication> app;
        std::string appName;
        const char* action;
        const char* route;
        std::optional<std::string> source;
    };
    const RunningApplication editor{.pid = 7,
                                    .applicationId = "org.gnome.TextEditor",
                                    .name = "Text Editor",
                                    .launchTime = std::nullopt};
    // With both identifier and name empty, the source has to come from the separately recorded
    // application name: "  Notes \n" is stored trimmed, as "Notes".
    const RunningApplication unnamed{
        .pid = 8, .applicationId = "", .name = "", .launchTime = std::nullopt};
    // The route is settled in this order: a reported route wins over the policy (row three: cloud
    // policy, reported local, stored local), an explicit policy wins over the active mode (row
    // two: cloud mode, stored local), and automatic follows the active mode (rows one and four). A
    // name that is blank once trimmed gives no source.
    const Row rows[] = {
        {WritingActionKind::translate, ModelExecutionPolicy::automatic, ProcessingMode::cloud,
         std::nullopt, editor, "Text Editor", "translate", "cloud", "org.gnome.TextEditor"},
        {WritingActionKind::edit, ModelExecutionPolicy::local, ProcessingMode::cloud, std::nullopt,
         unnamed, "  Notes \n", "fix", "local", "Notes"},
        {WritingActionKind::native, ModelExecutionPolicy::cloud, ProcessingMode::local,
         ProcessingMode::local, std::nullopt, " ", "native", "local", std::nullopt},
        {WritingActionKind::edit, ModelExecutionPolicy::automatic, ProcessingMode::local,
         std::nullopt, std::nullopt, "", "fix", "local", std::nullopt},
    };
    std::uint64_t revision = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        // Entries are dated in whole seconds, so each row needs a second of its own for
        // stored().front() to be the entry just recorded.
        main.advanceBy(std::chrono::seconds(1)); // newest first by date
        state.lastWritingActionKind.set(row.kind);
        state.lastModelExecutionPolicy.set(row.policy);
        state.activeMode.set(row.activeMode);
        // The rows share one state object, so each optional field is written even when it is null.
        // Otherwise row four would inherit the reported route of row three.
        test::Internals::rewriteHistoryProcessingMode(state) = row.reportedRoute;
        test::Internals::selectedTextTargetApp(state) = row.app;
        test::Internals::selectedTextTargetAppName(state) = row.appName;
        test::Internals::rewriteHistoryProvider(state) = "murla";
        test::Internals::rewriteHistoryModel(state) = std::nullopt;
        state.selectedText.set("Original words");
        state.recordRewriteHistory("Rewritten words");
        settle();
        EXPECT_EQ(state.rewriteHistoryRevision.value(), ++revision);
        const auto entry = stored().front();
        EXPECT_EQ(entry.action, row.action);
        EXPECT_EQ(entry.processingMode, row.route);
        EXPECT_EQ(entry.platform, "linux");
        EXPECT_EQ(entry.inputText, "Original words");
        EXPECT_EQ(entry.outputText, "Rewritten words");
        EXPECT_EQ(entry.provider, Text("murla"));
        EXPECT_EQ(entry.model, std::nullopt);
        EXPECT_EQ(entry.sourceApplication, optionalTextOf(row.source));
        EXPECT_EQ(entry.createdAt, std::chrono::floor<std::chrono::seconds>(clock.now()));
    }
}

TEST_F(StateRewriteHistoryTest, ATooLargeEntryIsReportedAndCountsNothing) {
    MurlaAppState& state = make();
    // The input alone is as long as the whole store may be, so the entry with its other fields
    // cannot fit.
    state.selectedText.set(std::string(RewriteHistoryStore::kMaximumStoreBytes, 'x'));
    state.recordRewriteHistory("short");
    settle();
    EXPECT_EQ(state.rewriteHistoryRevision.value(), 0u);
    ASSERT_EQ(state.telemetryEvents.value().size(), 1u);
    EXPECT_EQ(state.telemetryEvents.value()[0].kind, "rewrite_history.write_failed");
    EXPECT_FALSE(state.telemetryEvents.value()[0].summary.empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(StateRewriteHistoryTest, ExportReplacesTheDestinationAndAlwaysReleasesTheArchive) {
    MurlaAppState& state = make();
    state.selectedText.set("Original");
    state.recordRewriteHistory("Rewritten");
    settle();
    const fs::path destination = dir / "saved" / "history.zip";
    fs::create_directories(destination.parent_path());

    // The first round writes to a path where no file exists yet, the second replaces the file left
    // by the first.
    for (int round = 0; round < 2; ++round) {
        auto archive = run(state.makeRewriteHistoryArchive(RewriteHistoryPeriod::all));
        // The path is noted now because the archive is moved into the export, and its folder must
        // be gone afterwards.
        const fs::path made = archive->path();
        EXPECT_TRUE(made.filename().string().starts_with("Murla-History-"));
        EXPECT_EQ(made.parent_path().parent_path(), exportParent());
        const std::string bytes = test::readFileForTest(made);
        run(state.exportRewriteHistory(std::move(archive), destination));
        EXPECT_EQ(test::readFileForTest(destination), bytes);
        EXPECT_FALSE(fs::exists(made.parent_path()));
    }

    // A copy that fails leaves the file already there as it was.
    test::writeFileForTest(destination, "earlier export");
    // Only the export is given this file system. The archive itself is still made normally, so the
    // failure falls on the write to the destination.
    FailingFileSystem failing(RealFileSystem::shared());
    failing.failOperation(FileOperation::writeAtomic);
    auto archive = run(state.makeRewriteHistoryArchive(RewriteHistoryPeriod::all));
    const fs::path made = archive->path();
    auto failed = spawn(main, state.exportRewriteHistory(std::move(archive), destination, failing));
    settle();
    ASSERT_TRUE(failed.isDone());
    EXPECT_THROW(failed.result(), std::system_error);
    EXPECT_EQ(test::readFileForTest(destination), "earlier export");
    EXPECT_FALSE(fs::exists(made.parent_path()));

    // No destination: nothing written, nothing left behind, no error.
    auto cancelled = run(state.makeRewriteHistoryArchive(RewriteHistoryPeriod::last7Days));
    const fs::path unsaved = cancelled->path();
    run(state.exportRewriteHistory(std::move(cancelled), std::nullopt));
    EXPECT_FALSE(fs::exists(unsaved.parent_path()));
}

TEST_F(StateRewriteHistoryTest, ClearingEmptiesTheHistoryAndPurgesLeftoverExports) {
    MurlaAppState& state = make();
    state.selectedText.set("Original");
    state.recordRewriteHistory("Rewritten");
    settle();

    const fs::path parent = exportParent();
    const auto folder = [&](const std::string& name, std::vector<std::string> files) {
        fs::create_directories(parent / name);
        for (const auto& file : files) {
            test::writeFileForTest(parent / name / file, "zip");
        }
        return parent / name;
    };
    // Only this folder meets the conditions for removal. The others each miss one: an upper-case
    // extension, a second file beside the archive, a folder name of another shape.
    const fs::path leftover = folder("murla-Ab12Cd", {"Murla-History-2026-12-14.zip"});
    const fs::path upperCase = folder("murla-Ef34Gh", {"Murla-History-x.ZIP"});
    const fs::path twoFiles = folder("murla-Ij56Kl", {"Murla-History-a.zip", "notes.txt"});
    const fs::path otherName = folder("murla-whisper-1", {"Murla-History-a.zip"});
    const fs::path target = folder("elsewhere", {"Murla-History-b.zip"});
    // The link's name has the same shape as the removable folder's and its target holds a single
    // archive, so following the link would delete a file outside the export folders. Both link and
    // target must survive.
    fs::create_directory_symlink(target, parent / "murla-Mn78Op");

    run(state.clearRewriteHistory());
    // Recording raised the revision to 1 and clearing raises it once more.
    EXPECT_EQ(state.rewriteHistoryRevision.value(), 2u);
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(upperCase / "Murla-History-x.ZIP"));
    EXPECT_TRUE(fs::exists(twoFiles / "Murla-History-a.zip"));
    EXPECT_TRUE(fs::exists(otherName / "Murla-History-a.zip"));
    EXPECT_TRUE(fs::exists(target / "Murla-History-b.zip"));
    EXPECT_TRUE(fs::is_symlink(parent / "murla-Mn78Op"));
}

} // namespace
} // namespace murla
