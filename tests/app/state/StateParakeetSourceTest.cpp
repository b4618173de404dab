// The Parakeet model the user names: saved as typed, judged by the engine at the next
// preparation, and a change unloads a model loaded from the old source.

#include "StateFixture.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/Crypto.hpp"
#include "base/async/TaskHandle.hpp"
#include "support/speech/TinyParakeetModel.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

class StateParakeetSourceTest : public ::testing::Test, protected test::StateFixture {
protected:
    StateParakeetSourceTest() { make(); }

    // Prepares through the engine the state object made; true when it ended ready.
    bool prepare() {
        auto handle = spawn(main, state->ensureParakeetReadyForDictation());
        main.runUntil([&] {
            blocking.runUntilIdle();
            return handle.isDone();
        });
        settle();
        try {
            handle.result();
            return true;
        } catch (const ParakeetEngineError&) {
            return false;
        }
    }
};

TEST_F(StateParakeetSourceTest, SourcesAreSavedAsTypedAndTheEngineRefusesWhatItCannotUse) {
    const std::string unavailable =
        ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable).userMessage();
    struct Case {
        const char* source;
        const char* sha256;
    };
    for (const Case& c :
         {Case{"models/parakeet.bin", ""}, Case{"https://models.test/parakeet.bin", ""},
          Case{"/no/such/parakeet.bin", ""}}) {
        SCOPED_TRACE(c.source);
        state->setParakeetModelSource(c.source, c.sha256);
        EXPECT_EQ(standardDefaults.text(ParakeetModelSetting::kSourceKey), c.source);
        EXPECT_EQ(standardDefaults.text(ParakeetModelSetting::kSHA256Key), c.sha256);
        EXPECT_EQ(state->parakeetModelSourceText(), c.source);
        EXPECT_FALSE(prepare());
        EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::failed(unavailable));
    }
}

TEST_F(StateParakeetSourceTest, ANamedModelFilePreparesAndANewSourceUnloadsItOnce) {
    const auto file = dir.path() / "parakeet.bin";
    test::TinyParakeetModel().write(file);
    const std::string digest = crypto::sha256HexOfFile(file);

    // The engine was made before the model was named: it reads the setting at each preparation.
    state->setParakeetModelSource("", "");
    EXPECT_FALSE(prepare());
    state->setParakeetModelSource(file.string(), digest);
    EXPECT_EQ(state->parakeetModelSHA256Text(), digest);
    ASSERT_TRUE(prepare());
    EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::ready());

    // Saving what is already there (editing ended without a change) keeps the model.
    state->setParakeetModelSource(file.string(), digest);
    settle();
    EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::ready());

    // A wrong digest for the same file: the loaded model goes, nothing counts as prepared, and
    // the next preparation refuses.
    state->setParakeetModelSource(file.string(), std::string(64, '0'));
    settle();
    EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::notPrepared());
    EXPECT_FALSE(standardDefaults.contains("murla.dictation.parakeetPrepared"));
    EXPECT_FALSE(prepare()) << "a file verified against the old digest is checked again";
}

TEST_F(StateParakeetSourceTest, AModelKeptFromTheOldSourceNoLongerCountsAsPrepared) {
    const auto file = dir.path() / "parakeet.bin";
    test::TinyParakeetModel().write(file);
    const std::string digest = crypto::sha256HexOfFile(file);
    state->setParakeetModelSource(file.string(), digest);
    ASSERT_TRUE(prepare());
    spawn(main, state->unloadParakeet());
    settle();
    ASSERT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::cached());

    state->setParakeetModelSource("/elsewhere/parakeet.bin", "");
    settle();
    EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::notPrepared());
    EXPECT_FALSE(standardDefaults.contains("murla.dictation.parakeetPrepared"));
    state->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    try {
        test::Internals::localModels(*state).selectedLocalDictationModelContexts(
            DictationPostProcessingMode::pure, ProcessingMode::local);
        ADD_FAILURE() << "dictation went ahead on a model of the old source";
    } catch (const MurlaAppError& error) {
        EXPECT_EQ(error.userMessage(),
                  "Prepare Parakeet before using it for Local dictation, or select Whisper.");
    }
}

} // namespace
} // namespace murla
