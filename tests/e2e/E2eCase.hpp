#pragma once

// One case of the end-to-end suite: a folder of its own for the program's data, settings and
// caches, preferences written before the program starts, the generated Whisper model installed
// in place of a download, and a loopback server standing in for the Murla API.

#include "e2e/ForeignHostTrap.hpp"
#include "e2e/MurlaProcess.hpp"

#include "base/AppPaths.hpp"
#include "base/Preferences.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murla::e2e {

using namespace std::chrono_literals;

// What the stand-in API received.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string body;
};

class E2eCase : public ::testing::Test {
protected:
    // The id the tiny Whisper model is installed under.
    static constexpr const char* kTinyWhisperID = "e2e-tiny-whisper";

    void SetUp() override;
    void TearDown() override;

    AppPaths paths() const;
    Preferences& preferences();

    // Onboarding done, local processing with Whisper, transcripts inserted as spoken; without
    // `installModel`, no Whisper model is installed, as after a first run offline.
    void seedLocalDictation(bool installModel = true);
    // Onboarding done; writing actions on the cloud route, the stand-in API on this machine
    // reached with a developer id.
    void seedCloudWritingActions();
    // The generated Whisper model installed under `id` and selected for dictation; returns the
    // installed file.
    std::filesystem::path installTinyWhisperModel(const std::string& id = kTinyWhisperID);

    // Starts the program; `environment` entries ("NAME=value") are added to what it inherits.
    MurlaProcess& start(std::vector<std::string> environment = {});
    // Starts it and waits until its hot keys are registered.
    MurlaProcess& startReady(std::vector<std::string> environment = {});
    // Super+Shift+`key`, held as a user holds it.
    void pressHotKey(unsigned long keysym,
                     std::chrono::milliseconds hold = std::chrono::milliseconds(150));
    // $XDG_CACHE_HOME/app.murla.Murla/voice-recordings of the program.
    std::filesystem::path voiceRecordingsFolder() const;
    // One dictation of a spoken phrase, the key held as a user holds it: the line that ended it,
    // or none (the case failed) when the recording never started or the take never ended.
    std::optional<std::string> dictateSpokenPhrase(MurlaProcess& program);
    // SIGTERM; the case fails unless the program exits with status 0 and reports a longest
    // main-thread gap that is no freeze.
    void stopCleanly();

    // The requests the stand-in API has answered so far.
    std::vector<ReceivedRequest> requests() const;
    // Those whose path starts with `prefix`.
    std::vector<ReceivedRequest> requestsTo(const std::string& prefix) const;

    // The cloud dictation queue as the program keeps it, with the key it keeps in the keyring.
    PendingCloudVoiceJobStore pendingStore() const;
    // The bytes of the take that stageQueuedTake() leaves in the queue.
    static constexpr std::string_view kQueuedTakeBytes{"RIFF\x24\0\0\0WAVEfmt e2e-take-bytes", 30};
    // What an earlier run of a developer's cloud dictation left in the queue: the take staged,
    // nothing sent yet.
    PendingCloudVoiceJob stageQueuedTake(const CloudVoiceOwnerScope& owner) const;

    test::TempDir root_;
    std::unique_ptr<FilePreferenceDomains> domains_;
    std::unique_ptr<test::LoopbackHttpServer> api_;
    std::unique_ptr<MurlaProcess> program_;
    // Every host but this machine is reached through it; a case fails when anything was.
    ForeignHostTrap foreignHosts_;
    // The rewrite endpoint's answer.
    std::string revisedText_ = "The cat sat on the mat.";
    // When set, the rewrite endpoint answers what it returns for the text the request carries
    // (the selection as the program sent it to the model) in place of revisedText_.
    std::function<std::string(const std::string& sent)> revise_;
    // When not empty, the rewrite endpoint's whole body instead (a hostile or broken answer).
    std::string rewriteAnswer_;
    // What the cloud dictation job answers once it is done; its id is "e2e-job-" + a count.
    std::string cloudTranscript_ = "Hello from the cloud.";
    // Run on the stand-in's thread before it answers an upload: a case may hold uploads there.
    // Set before the program starts.
    std::function<void()> beforeUploadAnswer_;
    // Holds every upload at the stand-in from its making until release() or its end.
    class UploadHold {
    public:
        explicit UploadHold(E2eCase& owner);
        UploadHold(const UploadHold&) = delete;
        UploadHold& operator=(const UploadHold&) = delete;
        ~UploadHold() { release(); }
        void release();

    private:
        std::promise<void> released_;
        bool done_ = false;
    };
    // How many of the next uploads the stand-in refuses (after beforeUploadAnswer_), with 503 and
    // "Retry-After: 5", as a busy server does.
    std::atomic<int> uploadsToRefuse_{0};

private:
    void record(const httplib::Request& request);
    std::atomic<int> cloudJobsCreated_{0};
    mutable std::mutex requestsMutex_;
    std::vector<ReceivedRequest> requests_;
};

// What the program writes once its hot keys are in place.
inline constexpr const char* kHotKeysReadyLine = "[lifecycle] hot keys ready";
// What it writes at quit, before the number of milliseconds.
inline constexpr const char* kMainThreadGapLine = "[lifecycle] longest main-thread gap ";

// A standard-error line of a lifecycle event: "[lifecycle] event=… category=<c> outcome=<o>".
std::vector<std::string> lifecycleEvent(const std::string& category, const std::string& outcome);

// Plays a WAV file into the test desktop's speaker, which its microphone records; returns when
// the sound has been played.
void playIntoMicrophone(const std::filesystem::path& wav);
// A short spoken phrase written with espeak-ng.
std::filesystem::path speakPhrase(const std::filesystem::path& folder, const std::string& text);

} // namespace murla::e2e
