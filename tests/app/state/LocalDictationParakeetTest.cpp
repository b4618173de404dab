// The local dictation route on the Parakeet path: a take without a Whisper model goes to the
// on-device engine, which is made resident, and the state says so.

#include "base/async/TaskHandle.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Sends one recorded take twice through the app state with a scripted speech engine, starting once
// from each of two cached Parakeet states. The fixture offers the engine through a factory, and
// the engine makes a recognizer with a fixed transcript. The test then moves virtual time until
// the route ends and checks the runtime state, the result and the provider named in the voice
// session record. The engine and its load counter outlive a single pass, so the count at the end
// covers both.
class ScriptedParakeetRecognizer final : public SpeechRecognizer {
public:
    Task<std::string> transcribe(std::filesystem::path, std::optional<std::string>) override {
        // The blanks at both ends show that the route trims the text: the test expects "bonjour
        // tout le monde" without them.
        co_return std::string(" bonjour tout le monde ");
    }
    Task<void> cleanUp() override { co_return; }
};

class ScriptedParakeetEngine final : public SpeechRecognitionEngine {
public:
    int loads = 0;
    Task<std::filesystem::path> fetchModel() override { co_return std::filesystem::path("/m"); }
    Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path) override {
        ++loads;
        co_return std::make_shared<SpeechModelSet>();
    }
    std::shared_ptr<SpeechRecognizer> createRecognizer() override {
        return std::make_shared<ScriptedParakeetRecognizer>();
    }
    Task<void> initialize(std::shared_ptr<SpeechRecognizer>,
                          std::shared_ptr<SpeechModelSet>) override {
        co_return;
    }
    std::optional<std::string> languageHint(const std::optional<std::string>& code) const override {
        return code;
    }
    std::string providerLabel() const override { return "parakeet.cpp"; }
};

class LocalDictationParakeetTest : public ::testing::Test, protected test::StateFixture {
protected:
    LocalDictationParakeetTest() {
        // Installed ahead of make(), so the factory is in place when the state is set up. The
        // engine member already exists here, because default member initializers run before the
        // constructor body.
        makeParakeetEngine = [this] { return engine; };
        make();
        settle();
        take.path = dir.path() / "take.wav";
        take.durationSeconds = 2;
        take.metadata.sessionID = Uuid::random();
        // The record must carry the take's own session ID, since the route leaves the record of
        // another session alone and the provider check would then see nothing.
        state->lastVoiceSession.set(take.metadata);
    }

    std::shared_ptr<ScriptedParakeetEngine> engine = std::make_shared<ScriptedParakeetEngine>();
    RecordedAudioFile take;
};

TEST_F(LocalDictationParakeetTest, ATakeWithoutAWhisperModelIsTranscribedByParakeet) {
    for (const auto& before :
         {ParakeetRuntimeState::cacheCandidate(), ParakeetRuntimeState::cached()}) {
        // This resets the published state alone. The engine and whatever the state holds resident
        // stay from the first pass, so the second needs no load.
        state->parakeetRuntimeState.set(before);
        std::vector<std::optional<Text>> providers;
        const Subscription watching =
            state->lastVoiceSession.observe([&](const std::optional<VoiceSessionMetadata>& record) {
                if (record) {
                    providers.push_back(record->provider);
                }
            });
        // No transcription model is set in these settings, which is what sends the take to
        // Parakeet. The pure mode keeps a rewrite model out of the run.
        DictationSessionSettingsSnapshot settings;
        settings.postProcessingMode = DictationPostProcessingMode::pure;
        auto handle =
            spawn(main, state->processAndApplyLocalDictationRecording(
                            take, "Editor", std::nullopt, std::nullopt, settings, std::nullopt));
        while (!handle.isDone()) {
            settle();
            main.advanceBy(100ms);
        }
        EXPECT_TRUE(handle.result());
        EXPECT_EQ(state->parakeetRuntimeState.value(), ParakeetRuntimeState::ready());
        EXPECT_NE(test::Internals::parakeetResidentGeneration(*state), std::nullopt);
        const DictationResult& result = *state->lastDictationResult.value();
        EXPECT_EQ(result.transcriptionProvider, "parakeet.cpp");
        EXPECT_EQ(result.transcriptionModel, "parakeet-tdt-0.6b-v3-coreml");
        EXPECT_EQ(result.resultText, "bonjour tout le monde");
        ASSERT_FALSE(providers.empty());
        EXPECT_EQ(providers.front(), Text("parakeet.cpp")) << "named when transcription starts";
    }
    EXPECT_EQ(engine->loads, 1) << "the second take reuses the resident model";
}

} // namespace
} // namespace murla
