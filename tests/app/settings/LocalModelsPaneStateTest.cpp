/*
 * Covers the local models pane: the Parakeet row, size texts, the offline readiness row and the
 * rules that enable the download buttons. Each part takes a state or a set of flags and is checked
 * without starting a download. The button rules combine two views of activity: flags for what runs
 * anywhere, and task keys for what this window started. Starting depends mostly on the flags,
 * cancelling on the keys.
 */
#include "app/settings/LocalModelsPaneState.hpp"

#include "core/models/LocalModelResourcePreflight.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

namespace models_pane = local_models_pane;

TEST(LocalModelsPaneStateTest, ParakeetRowTextAndButtonsPerState) {
    struct Case {
        ParakeetRuntimeState state;
        std::string_view text;
        bool prepare;
        bool unload;
    };
    // Preparing is the one state that blocks a new prepare, and ready is the one that allows an
    // unload. Ready, cached and failed all still accept a prepare. The failure message does not
    // reach the row, which just says "Unavailable".
    const Case cases[] = {
        {ParakeetRuntimeState::notPrepared(), "Not prepared", true, false},
        {ParakeetRuntimeState::cacheCandidate(), "Checking cache…", true, false},
        {ParakeetRuntimeState::preparing(), "Preparing…", false, false},
        {ParakeetRuntimeState::ready(), "Ready", true, true},
        {ParakeetRuntimeState::cached(), "Cached", true, false},
        {ParakeetRuntimeState::failed("model file missing"), "Unavailable", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.state));
        EXPECT_EQ(models_pane::parakeetStateText(c.state), c.text);
        EXPECT_EQ(models_pane::canPrepareParakeet(c.state), c.prepare);
        EXPECT_EQ(models_pane::canUnloadParakeet(c.state), c.unload);
    }
}

LocalModelRecord sizedRecord(std::string id, std::string role, std::int64_t size) {
    return LocalModelRecord(Text(id), Text("family"), Text(role), Text("2"), Text("sha"), size,
                            std::nullopt, Text(id + ".gguf"), Timestamp{});
}

TEST(LocalModelsPaneStateTest, SizesUseTheOneByteFormatter) {
    EXPECT_EQ(models_pane::diskUsed({}), formatByteCountMBGB(0));
    // The sum runs over all roles: 600,000,000 for the writing model plus 500,000,000 for the
    // speech model gives 1,100,000,000. Comparing with the formatter's own output keeps the test
    // independent of its rounding.
    EXPECT_EQ(models_pane::diskUsed({sizedRecord("a", "rewrite", 600'000'000),
                                     sizedRecord("b", "transcribe", 500'000'000)}),
              formatByteCountMBGB(1'100'000'000));
    EXPECT_EQ(models_pane::versionAndSize("3", 537'000'000),
              "v3 · " + formatByteCountMBGB(537'000'000));
    EXPECT_EQ(models_pane::removalMessage("qwen-1.5b", 1'070'000'000),
              "Removed qwen-1.5b and reclaimed " + formatByteCountMBGB(1'070'000'000) + ".");
}

TEST(LocalModelsPaneStateTest, ReadinessIsGreenOnlyWhenFullyReadyAndParakeetStandsInForWhisper) {
    // The rewrite decision holds a record and the speech decision has a role but no record, so
    // speech is the gap that Parakeet has to fill.
    LocalModelSelectionDecision rewrite;
    rewrite.role = Text("rewrite");
    rewrite.record = sizedRecord("writer", "rewrite", 1);
    LocalModelSelectionDecision noSpeech;
    noSpeech.role = Text("transcribe");
    const LocalOfflineReadiness readiness(true, rewrite, noSpeech, false);

    const auto whisperOnly = models_pane::readinessStatus(readiness, false);
    EXPECT_EQ(whisperOnly.title, "Offline processing");
    EXPECT_EQ(whisperOnly.value, readiness.summary(false));
    EXPECT_EQ(whisperOnly.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(whisperOnly.tint, general_pane::StatusTint::orange);

    // Same readiness as above with just the Parakeet flag turned on: that alone moves the row from
    // orange to green, and the value must come from the summary made with the same flag.
    const auto withParakeet = models_pane::readinessStatus(readiness, true);
    EXPECT_EQ(withParakeet.value, readiness.summary(true));
    EXPECT_EQ(withParakeet.symbol, "checkmark.circle.fill");
    EXPECT_EQ(withParakeet.tint, general_pane::StatusTint::green);
}

// Names the flags by position so that each case fits on one line. The keys default to none,
// meaning this window started nothing.
models_pane::DownloadButtons buttons(bool supported, bool missing, bool starterRunning,
                                     bool anyRunning, std::vector<std::string> keys = {}) {
    models_pane::DownloadButtons result;
    result.supportsLocalModels = supported;
    result.missingStarterModels = missing;
    result.starterDownloadRunning = starterRunning;
    result.anyDownloadRunning = anyRunning;
    result.windowTaskKeys = std::move(keys);
    return result;
}

TEST(LocalModelsPaneStateTest, DownloadButtonsActOnlyWhereAPressCanDoSomething) {
    const auto idle = buttons(true, true, false, false);
    EXPECT_TRUE(idle.canDownloadStarterPack());
    EXPECT_TRUE(idle.canUpdateAll());
    EXPECT_TRUE(idle.canDownload());
    EXPECT_FALSE(idle.canCancel("m")) << "nothing of this window runs";

    struct Case {
        const char* what;
        models_pane::DownloadButtons buttons;
        bool starterPack;
    };
    // Each of the first four rows has one reason to refuse the pack: nothing to fetch, hardware, a
    // starter model already running, or this window's own "starter-pack" key. The last row shows
    // that an unrelated download does not block it, although a download is running and this window
    // tracks it.
    const Case starter[] = {
        {"nothing missing", buttons(true, false, false, false), false},
        {"unsupported hardware", buttons(false, true, false, false), false},
        {"a starter model downloads elsewhere", buttons(true, true, true, true), false},
        {"this window runs the pack", buttons(true, true, false, false, {"starter-pack"}), false},
        {"another model downloads", buttons(true, true, false, true, {"other"}), true},
    };
    for (const Case& c : starter) {
        EXPECT_EQ(c.buttons.canDownloadStarterPack(), c.starterPack) << c.what;
    }

    // Any running download blocks the pane-wide update and new downloads. A single model's update
    // is decided by its argument instead: false still allows it while something else runs.
    const auto running = buttons(false, false, false, true);
    EXPECT_FALSE(running.canUpdateAll());
    EXPECT_FALSE(running.canDownload());
    EXPECT_FALSE(running.canUpdate(true));
    EXPECT_TRUE(running.canUpdate(false));

    // Cancel follows what this window tracks: the model itself or a pane-wide run.
    for (const char* key : {"m", "starter-pack", "update-all"}) {
        EXPECT_TRUE(buttons(true, false, false, true, {key}).canCancel("m")) << key;
    }
    // Tracking another model's key gives no right to cancel this one, even with a download
    // running.
    EXPECT_FALSE(buttons(true, false, false, true, {"n"}).canCancel("m"));

    // The model's own key comes first, then the two pane-wide runs, and the comparison fixes that
    // order.
    const auto keys = models_pane::cancelKeys("m");
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
              (std::vector<std::string>{"m", "starter-pack", "update-all"}));
}

} // namespace
} // namespace murla
