/*
 * Gives every case its own program run in a throwaway folder, with a loopback HTTP server
 * answering in place of the real API. SetUp() builds the preferences and the server, a seeding
 * helper writes preferences that point at that server, and only then is the program started,
 * because the server's address is known no earlier. From there the case drives the program from
 * outside, with key presses and sound, and judges it by its log lines, its stored files and the
 * requests the server recorded. Server handlers run on other threads than the case, so the request
 * list is locked and the counters are atomic. Stopping the program is itself a check, of its exit
 * status and of its longest main-thread gap.
 */
#include "e2e/E2eCase.hpp"

#include "app/onboarding/MacOnboardingStep.hpp"
#include "base/Crypto.hpp"
#include "base/Dates.hpp"
#include "base/FileSystem.hpp"
#include "base/Json.hpp"
#include "base/async/FreezeDetector.hpp"
#include "core/account/AccountSettingsCache.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "core/wire/CloudVoiceJobRecords.hpp"
#include "core/wire/ModelRegistry.hpp"
#include "platform/linux/LibsecretSecretStore.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/speech/TinyWhisperModel.hpp"
// After gtest (via E2eCase.hpp): Xlib's macros break it.
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace murla::e2e {

namespace fs = std::filesystem;

namespace {

// The text a rewrite request carries.
std::string textSent(const httplib::Request& request) {
    // A body without "text" gives an empty string, so the handler still answers and the case fails
    // on its own expectation.
    return parseJson(request.body).value("text", std::string());
}

} // namespace

void E2eCase::SetUp() {
    test::requireTestDesktop();
    domains_ = std::make_unique<FilePreferenceDomains>(paths());
    api_ = std::make_unique<test::LoopbackHttpServer>([this](httplib::Server& server) {
        server.Post("/v1/rewrite",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        record(request);
                        // Precedence is rewriteAnswer_, then revise_, then revisedText_. The first
                        // is sent as it stands, without passing through CloudRewriteResponse, so
                        // it need not be valid JSON.
                        if (!rewriteAnswer_.empty()) {
                            response.set_content(rewriteAnswer_, "application/json");
                            return;
                        }
                        CloudRewriteResponse answer;
                        answer.text = revise_ ? revise_(textSent(request)) : revisedText_;
                        answer.provider = "e2e";
                        answer.model = "fixed";
                        answer.usage = {1, 99};
                        answer.transparency.contentLeftDevice = true;
                        answer.transparency.requestHash = "e2e";
                        response.set_content(toJson(answer).dump(), "application/json");
                    });
        // Cloud dictation: the upload takes the file as the body, a job is created at once and
        // its status is "completed" from the first question on.
        server.Post("/v1/transcribe/upload",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        // Recorded before the hook runs, so a case can see in requests() that an
                        // upload has arrived while its answer is still held back.
                        record(request);
                        if (beforeUploadAnswer_) {
                            beforeUploadAnswer_();
                        }
                        // Takes one refusal from the counter without ever going below zero, even
                        // with uploads on several threads. A failed exchange reloads refusals, and
                        // the loop ends once it reads 0. Starting from 2, the first upload swaps 2
                        // for 1 and keeps refusals at 2, so it is refused; the second swaps 1 for
                        // 0 and is refused; the third reads 0 and is accepted.
                        int refusals = uploadsToRefuse_.load();
                        while (refusals > 0 &&
                               !uploadsToRefuse_.compare_exchange_weak(refusals, refusals - 1)) {
                        }
                        if (refusals > 0) {
                            response.status = 503;
                            response.set_header("Retry-After", "5");
                            // The body must not be empty: the error handler below also sees this
                            // 503 and would turn an answer without a body into a 404.
                            response.set_content(R"({"error":{"code":"busy","message":"Busy."}})",
                                                 "application/json");
                            return;
                        }
                        CloudVoiceUploadResponse answer;
                        answer.objectKey = Text("e2e-object");
                        // Size and type are echoed from what actually arrived, so the answer
                        // agrees with the upload whatever the case sent.
                        answer.byteSize = static_cast<std::int64_t>(request.body.size());
                        answer.contentType = Text(request.get_header_value("Content-Type"));
                        response.set_content(toJson(answer).dump(), "application/json");
                    });
        server.Post("/v1/transcribe",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        record(request);
                        CloudVoiceJobCreateResponse answer;
                        // Incremented before use, so the first job of a case is "e2e-job-1". The
                        // counter belongs to the fixture and starts again for each case.
                        answer.jobID = Text("e2e-job-" + std::to_string(++cloudJobsCreated_));
                        answer.status = Text("queued");
                        answer.upload.mode = Text("object");
                        answer.usage = {2, 58};
                        response.set_content(toJson(answer).dump(), "application/json");
                    });
        server.Get(R"(/v1/transcribe/([^/]+))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       record(request);
                       CloudVoiceJobStatusResponse answer;
                       // The id is taken from the path and not checked against the jobs created,
                       // so a question about any id is answered as completed.
                       answer.jobID = Text(request.matches[1].str());
                       answer.status = Text("completed");
                       answer.transcript = Text(cloudTranscript_);
                       answer.resultText = Text(cloudTranscript_);
                       answer.postProcessingMode = DictationPostProcessingMode::pure;
                       answer.provider = Text("e2e");
                       answer.model = Text("fixed");
                       response.set_content(toJson(answer).dump(), "application/json");
                   });
        // Anything else: recorded, then not found. (An error a route answered itself, such as
        // a refused upload, passes through here too and is left as it is.)
        server.set_error_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                if (!response.body.empty()) {
                    return;
                }
                // The routes above record their own requests, and a second entry here would upset
                // cases that count them. A method without a route on those paths, such as GET on
                // /v1/rewrite, therefore gets the 404 but does not appear in requests().
                if (request.path != "/v1/rewrite" && !request.path.starts_with("/v1/transcribe")) {
                    record(request);
                }
                response.status = 404;
                response.set_content("{\"error\":\"not found\"}", "application/json");
            });
    });
}

void E2eCase::TearDown() {
    // The server's handlers use members declared after api_, which are destroyed before it, so the
    // program has to be down before the fixture goes. A case that has already called stopCleanly()
    // is not stopped a second time.
    if (program_ && program_->running()) {
        stopCleanly();
    }
    // Read after the stop, so that connections tried while quitting count as well.
    for (const std::string& attempt : foreignHosts_.attempts()) {
        ADD_FAILURE() << "the program reached beyond this machine: " << attempt;
    }
}

// These folders have to agree with the ones the program derives from the same root_, or the case
// would seed and inspect files the program does not use. The runtime directory is the desktop
// session's own and stays unset when the variable is missing.
AppPaths E2eCase::paths() const {
    AppPaths paths;
    paths.dataHome = root_.path() / "data";
    paths.configHome = root_.path() / "config";
    paths.cacheHome = root_.path() / "cache";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        paths.runtimeDir = fs::path(runtime);
    }
    paths.tempDir = fs::temp_directory_path();
    return paths;
}

Preferences& E2eCase::preferences() {
    return domains_->standard();
}

fs::path E2eCase::installTinyWhisperModel(const std::string& id) {
    const fs::path download = root_.path() / (id + ".download");
    test::TinyWhisperModel{}.write(download);
    const LocalModelStore store(LocalModelStore::defaultModelsDirectory(paths()));
    store.ensureDirectoryExists();
    // Hash and size come from the file just written, so the entry describes exactly that file. The
    // ".invalid" domain is reserved and never resolves, so the address cannot lead to a real
    // download.
    const ModelRegistryEntry entry(
        id, "whisper.cpp", "transcribe", "1", "https://models.invalid/" + id + ".bin",
        crypto::sha256HexOfFile(download), static_cast<std::int64_t>(fs::file_size(download)), 64);
    store.installDownloadedModel(entry, download, store.localPath(entry));
    // The latest installation wins: installing a second id also moves the selection to it.
    preferences().set(LocalModelSelection::selectedTranscriptionModelIDUserDefaultsKey, id);
    return store.localPath(entry);
}

// Needs SetUp() to have run, for the preferences and the server's address, and belongs before
// start().
void E2eCase::seedLocalDictation(bool installModel) {
    Preferences& defaults = preferences();
    defaults.set(kOnboardingCompletedAtKey, Timestamp(std::chrono::system_clock::now()));
    defaults.set(kOnboardingTrackKey, std::string("local"));
    defaults.set("murla.dictation.localSpeechRecognitionEngine", std::string("whisper"));
    defaults.set("murla.actions.ignoreSmallFixes", false);
    defaults.set("murla.apiBaseURL", api_->baseURL());
    // Transcripts are inserted as spoken: no language model cleans them up.
    UserDefaultsAccountSettingsCache(defaults).save(
        AccountSettingsCacheEntry(DictationPostProcessingMode::pure, std::nullopt, false),
        AccountSettingsOwnerScope::local());
    if (installModel) {
        installTinyWhisperModel();
    }
}

void E2eCase::seedCloudWritingActions() {
    Preferences& defaults = preferences();
    defaults.set(std::string(kOnboardingCompletedAtKey),
                 Timestamp(std::chrono::system_clock::now()));
    defaults.set(std::string(kOnboardingTrackKey), std::string("cloud"));
    defaults.set("murla.actions.ignoreSmallFixes", false);
    defaults.set("murla.actions.defaultModelExecutionPolicy", std::string("cloud"));
    defaults.set("murla.apiBaseURL", api_->baseURL());
    // The program sends this id as its authorization, "Bearer dev-unsafe:e2e-user", which cases
    // can check in the recorded requests.
    defaults.set("murla.devUnsafeUserID", std::string("e2e-user"));
}

MurlaProcess& E2eCase::start(std::vector<std::string> environment) {
    const auto proxies = foreignHosts_.environment();
    environment.insert(environment.begin(), proxies.begin(), proxies.end());
    // The new process is made before the old object in program_ is released, so a case that
    // relaunches has to stop the first run beforehand or both would run at once.
    program_ = std::make_unique<MurlaProcess>(MurlaProcess::Options{
        .root = root_.path(), .environment = std::move(environment), .unset = {}});
    return *program_;
}

MurlaProcess& E2eCase::startReady(std::vector<std::string> environment) {
    MurlaProcess& program = start(std::move(environment));
    // A timeout marks the case as failed but does not end it; the caller still gets the program
    // and carries on.
    if (!program.waitForLineWith({kHotKeysReadyLine}, 60s)) {
        ADD_FAILURE() << "the program did not get its hot keys; it said:\n"
                      << program.standardError();
    }
    return program;
}

void E2eCase::pressHotKey(unsigned long keysym, std::chrono::milliseconds hold) {
    test::TestKeyboard keyboard;
    // A fatal assertion leaves only this function. The calling case goes on unless it checks for
    // the failure itself.
    ASSERT_NE(keyboard.display(), nullptr);
    keyboard.chord({XK_Super_L, XK_Shift_L}, keysym, hold);
}

// The order matters: the phrase is played only once the recording has started, or its beginning
// would be lost, and playing blocks until the sound is over, so the second press cannot cut it
// short. Any outcome counts as an end; the caller judges the returned line.
std::optional<std::string> E2eCase::dictateSpokenPhrase(MurlaProcess& program) {
    pressHotKey(XK_d);
    if (!program.waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s)) {
        ADD_FAILURE() << "the recording never started\n" << program.standardError();
        return std::nullopt;
    }
    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    pressHotKey(XK_d);
    auto ended = program.waitForLineWith({"[lifecycle]", "local_dictation ended"}, 60s);
    if (!ended) {
        ADD_FAILURE() << "the take never ended\n" << program.standardError();
    }
    return ended;
}

E2eCase::UploadHold::UploadHold(E2eCase& owner) {
    // The future is shared because std::function needs a copyable callable and several uploads may
    // wait on it at once. The hook stays in place after release(), when waiting returns
    // immediately, and its copy of the future keeps the state alive after this object is gone. It
    // replaces any hook set before.
    owner.beforeUploadAnswer_ = [held = released_.get_future().share()] { held.wait(); };
}

void E2eCase::UploadHold::release() {
    // Setting a promise twice throws, and the destructor calls release() again after an explicit
    // call, so only the first call may reach set_value().
    if (!std::exchange(done_, true)) {
        released_.set_value();
    }
}

std::filesystem::path E2eCase::voiceRecordingsFolder() const {
    return paths().applicationCacheDir() / "voice-recordings";
}

void E2eCase::stopCleanly() {
    ASSERT_TRUE(program_);
    const int status = program_->terminate();
    EXPECT_EQ(status, 0) << "the program did not quit cleanly; it said:\n"
                         << program_->standardError();
    if (status != 0) {
        return;
    }
    // Written at quit: how long the interface went without turning, quitting included.
    const auto line = program_->waitForLineWith({kMainThreadGapLine}, 5s);
    if (!line) {
        ADD_FAILURE() << "the program did not report its longest main-thread gap; it said:\n"
                      << program_->standardError();
        return;
    }
    // Parsing starts right behind the label and stops at the first character that is no digit, so
    // a label followed by "120" gives 120.
    const auto at = line->find(kMainThreadGapLine) + std::string_view(kMainThreadGapLine).size();
    const long gap = std::strtol(line->c_str() + at, nullptr, 10);
    std::printf("[ main thread ] longest gap %ld ms\n", gap);
    RecordProperty("longest_main_thread_gap_ms", static_cast<int>(gap));
    // A gap of exactly kFreezeGap still passes.
    EXPECT_LE(std::chrono::milliseconds(gap), kFreezeGap)
        << "the interface froze; the program said:\n"
        << program_->standardError();
}

void E2eCase::record(const httplib::Request& request) {
    std::lock_guard lock(requestsMutex_);
    requests_.push_back(
        {request.method, request.path, request.get_header_value("Authorization"), request.body});
}

std::vector<ReceivedRequest> E2eCase::requests() const {
    std::lock_guard lock(requestsMutex_);
    // Returns a copy, so the caller can walk it without the lock while the server keeps adding.
    return requests_;
}

std::vector<ReceivedRequest> E2eCase::requestsTo(const std::string& prefix) const {
    std::vector<ReceivedRequest> found;
    // Goes through requests() and takes no lock itself, since the mutex is not recursive. The
    // match is by prefix: "/v1/transcribe" also finds uploads and status questions, so counting
    // created jobs needs an exact comparison of path and method.
    for (const ReceivedRequest& request : requests()) {
        if (request.path.starts_with(prefix)) {
            found.push_back(request);
        }
    }
    return found;
}

PendingCloudVoiceJobStore E2eCase::pendingStore() const {
    return PendingCloudVoiceJobStore(
        PendingCloudVoiceJobStore::defaultRootDirectory(paths()), RealFileSystem::shared(), [this] {
            LibsecretSecretStore secrets;
            KeychainVoiceHistoryKeyStore keys(
                secrets, KeychainVoiceHistoryKeyStore::defaultLockFile(paths()));
            return keys.loadOrCreateKey();
        });
}

PendingCloudVoiceJob E2eCase::stageQueuedTake(const CloudVoiceOwnerScope& owner) const {
    const std::filesystem::path take = root_.path() / "take.wav";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the take is staged. Data and length are passed explicitly because the bytes contain zeros:
    // read as a C string, the 30 bytes would end after 5.
    std::ofstream(take, std::ios::binary)
        .write(kQueuedTakeBytes.data(), static_cast<std::streamsize>(kQueuedTakeBytes.size()));
    const Timestamp now = std::chrono::system_clock::now();
    PendingCloudVoiceJob fields;
    // The program looks for the take under its own user, so the owner has to match the developer
    // id in the preferences.
    fields.ownerScopeID = owner.id();
    fields.clientRequestID = Uuid::random().lowercaseString();
    fields.sessionID = Uuid::random();
    fields.createdAt = now;
    fields.expiresAt = now + std::chrono::hours(24);
    fields.apiBaseURL = api_->baseURL();
    fields.settings.postProcessingMode = DictationPostProcessingMode::pure;
    fields.durationSeconds = 2;
    fields.byteSize = static_cast<std::int64_t>(kQueuedTakeBytes.size());
    return pendingStore().stageAudioJob(PendingCloudVoiceJob::make(fields), take, owner, true, now);
}

std::vector<std::string> lifecycleEvent(const std::string& category, const std::string& outcome) {
    // The leading spaces keep a fragment from matching the tail of a longer field name.
    return {"[lifecycle] event=", " category=" + category, " outcome=" + outcome};
}

namespace {

void run(const std::string& command) {
    // A non-zero status becomes an exception, which GoogleTest reports as a failure of the case
    // instead of letting it go on without its sound.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

} // namespace

void playIntoMicrophone(const fs::path& wav) {
    run("paplay --device=murla_speaker " + quoted(wav.string()));
}

fs::path speakPhrase(const fs::path& folder, const std::string& text) {
    // The name is fixed, so a second phrase in the same folder overwrites the first; play one
    // before making the next.
    const fs::path wav = folder / "phrase.wav";
    run("espeak-ng -w " + quoted(wav.string()) + " " + quoted(text) + " 2>/dev/null");
    return wav;
}

} // namespace murla::e2e
