#include "ui/shell/MurlaApp.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

TEST(MurlaAppIcon, RecordingWinsOverEveryLoopStateAndTheOtherDictationStatesFollowTheLoop) {
    struct Case {
        EditLoopState loop;
        const char* symbol;
    };
    const std::vector<Case> cases{
        {EditLoopState::idle(), "text.cursor"},
        {EditLoopState::captured(), "doc.text.magnifyingglass"},
        {EditLoopState::rewriting(), "ellipsis.circle"},
        {EditLoopState::preview(), "checkmark.circle"},
        {EditLoopState::applying(), "arrow.down.doc"},
        {EditLoopState::applied(), "checkmark.circle.fill"},
        {EditLoopState::error("Could not read the selection."), "exclamationmark.triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::recording(), c.loop), "mic.circle");
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::idle(), c.loop), c.symbol);
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::requestingPermission(), c.loop),
                  c.symbol);
        EXPECT_EQ(MurlaApp::menuBarIconName(
                      DictationLoopState::processing(DictationProcessingStage::uploading), c.loop),
                  c.symbol);
    }
}

class MurlaAppWireTest : public ::testing::Test {
protected:
    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
};

TEST_F(MurlaAppWireTest, RecorderFailureAfterRepeatedWiringIdlesTheDictationOnceAndShowsTheMessage) {
    MurlaAppState& state = fixture.make();
    GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger);
    for (int i = 0; i < 3; ++i) {
        MurlaApp::wire(hotkeys, state);
    }
    state.dictationState.set(DictationLoopState::recording());
    state.dictationRecordingConfiguration = DictationRecordingConfiguration{};
    int idles = 0;
    Subscription counting = state.dictationState.observe(
        [&](const DictationLoopState& now, const DictationLoopState&) { idles += now.isIdle(); });

    state.audioRecorder->onRecoverableFailure("The microphone stopped delivering audio.");

    EXPECT_EQ(idles, 1);
    EXPECT_TRUE(state.dictationState.value().isIdle());
    EXPECT_FALSE(state.dictationRecordingConfiguration.has_value());
    EXPECT_EQ(state.statusMessage.value(), "The microphone stopped delivering audio.");
}

TEST_F(MurlaAppWireTest, WiringReplacesWhateverTheHotKeysCalledBefore) {
    MurlaAppState& state = fixture.make();
    GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger);
    int stale = 0;
    hotkeys.onEditSelection = [&] { ++stale; };
    hotkeys.onDictate = [&] { ++stale; };

    MurlaApp::wire(hotkeys, state);
    hotkeys.handleHotkeyEvent(
        static_cast<std::uint32_t>(GlobalHotkeyManager::HotkeyIdentifier::editSelection));
    hotkeys.handleHotkeyEvent(
        static_cast<std::uint32_t>(GlobalHotkeyManager::HotkeyIdentifier::dictate));
    fixture.settle();

    EXPECT_EQ(stale, 0);
}

} // namespace
} // namespace murla
