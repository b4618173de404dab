#pragma once

// A state object over in-memory preferences, stores in a temporary folder, fake ports and two
// manual executors (the main thread on virtual time, and the blocking executor the test drives),
// for the tests of every area of the state object.

#include "app/diagnostics/DiagnosticSink.hpp"
#include "app/dictation/AudioRecorderError.hpp"
#include "app/dictation/DictationRecorder.hpp"
#include "app/state/MurlaAppState.hpp"
#include "platform/fake/FakeAccessibility.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "support/TempDir.hpp"
#include "support/state/MurlaAppStateTestAccess.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace murla::test {

// A recorder whose published values and callbacks the test drives.
class FakeDictationRecorder final : public DictationRecorder {
public:
    int starts = 0;
    int discards = 0;
    int stopsAndDiscards = 0;
    int stops = 0;
    // What the next stop hands over; none: it fails as an idle recorder does.
    std::optional<RecordedAudioFile> nextTake;
    // Set: every start fails so, as a recorder without a microphone does.
    std::optional<AudioRecorderError::Case> startFailure;

    Task<void> start() override {
        ++starts;
        if (startFailure) {
            throw AudioRecorderError(*startFailure);
        }
        isRecording.set(true);
        co_return;
    }
    Task<RecordedAudioFile> stop() override {
        ++stops;
        isRecording.set(false);
        audioLevel.set(0.0F);
        elapsedSeconds.set(0);
        if (!nextTake) {
            throw AudioRecorderError(AudioRecorderError::Case::notRecording);
        }
        co_return *std::exchange(nextTake, std::nullopt);
    }
    void discardCurrentFile() override { ++discards; }
    void stopAndDiscard() override {
        ++stopsAndDiscards;
        isRecording.set(false);
        audioLevel.set(0.0F);
        elapsedSeconds.set(0);
    }
};

// Runs no program: the state tests never reach the Whisper helper.
class UnusedProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const std::filesystem::path&, const std::vector<std::string>&,
                      const std::filesystem::path&, std::stop_token) override {
        ADD_FAILURE() << "a state test started a program";
        return {};
    }
};

// Keeps what the state object hands to the diagnostics, in order.
class CapturingDiagnosticSink final : public DiagnosticSink {
public:
    std::vector<std::vector<TelemetryEvent>> activityBatches;
    std::vector<MacDiagnosticEvent> usageEvents;

    void capture(const std::vector<TelemetryEvent>& entries, Timestamp) override {
        activityBatches.push_back(entries);
    }
    void capture(const MacDiagnosticEvent& event, Timestamp) override {
        usageEvents.push_back(event);
    }
};

class StateFixture {
public:
    StateFixture() = default;
    // The state object goes first; then the work it left behind (cancelled timers, hops back from
    // the blocking executor) runs out while the executors still exist.
    ~StateFixture() {
        state.reset();
        settle();
    }

    MurlaAppState::Collaborators collaborators() {
        const Bytes key(32, 7);
        auto made = StateCollaborators::over(
            StatePorts{
                .mainThread = main,
                .blockingExecutor = blocking,
                .clock = clock,
                .standardDefaults = standardDefaults,
                .personalDictionaryDefaults = personalDictionaryDefaults,
                .styleOverrideDefaults = styleOverrideDefaults,
                .accountSettingsDefaults = accountSettingsDefaults,
                .paths = paths,
                .httpTransport = transport,
                .accessibility = accessibility,
                .workspace = *workspacePort,
                .processRunner = processRunner,
                .diagnosticSink = *diagnosticSink,
            },
            [key] { return key; }, cloudAuthStore, recorder);
        made.cloudAuthCoordinationStore = coordinationStore;
        made.signInServiceClient = signInServiceClient;
        made.makeParakeetEngine = makeParakeetEngine;
        made.jitterSeed = 42;
        return made;
    }

    MurlaAppState& make(std::optional<bool> initialIgnoreSmallFixes = std::nullopt) {
        state = MurlaAppState::make(collaborators(), initialIgnoreSmallFixes);
        return *state;
    }

    // Runs the main thread and the blocking executor until neither has work ready. Virtual time
    // stays.
    void settle() {
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }

    TempDir dir;
    AppPaths paths = AppPaths::underRoot(dir.path());
    ManualClock clock;
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    InMemoryPreferences standardDefaults;
    InMemoryPreferences personalDictionaryDefaults;
    InMemoryPreferences styleOverrideDefaults;
    InMemoryPreferences accountSettingsDefaults;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    // The desktop the next collaborators() watch; a desktop test may point it at the real one.
    Workspace* workspacePort = &workspace;
    UnusedProcessRunner processRunner;
    CapturingDiagnosticSink diagnostics;
    // Where the next collaborators() send diagnostics; a test may point it at a real runtime.
    DiagnosticSink* diagnosticSink = &diagnostics;
    std::optional<MacCloudAuthCoordinationStore> coordinationStore = MacCloudAuthCoordinationStore(
        paths.dataHome / "app.murla.Murla" / "cloud-auth", RealFileSystem::shared(), clock);
    std::shared_ptr<InMemoryCloudAuthSessionStore> cloudAuthStore =
        std::make_shared<InMemoryCloudAuthSessionStore>();
    std::shared_ptr<FakeDictationRecorder> recorder = std::make_shared<FakeDictationRecorder>();
    // None: the state object has no sign-in controller.
    std::shared_ptr<SignInServiceClient> signInServiceClient;
    // Empty: the real Parakeet engine (which loads nothing until asked).
    std::function<std::shared_ptr<SpeechRecognitionEngine>()> makeParakeetEngine;

    std::shared_ptr<MurlaAppState> state;
};

} // namespace murla::test
