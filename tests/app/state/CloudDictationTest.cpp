// The cloud route of a dictation on virtual time, over the real encrypted pending queue in a
// temporary folder and a stand-in of the dictation API: staging, upload and job creation with
// their stored progress, polling and what happens to the text, retries and the recovery pass.

#include "app/account/MurlaAppError.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/api/MurlaAPIError.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Takes recordings through staging, upload, job creation, polling and delivery, and checks after
// each step what is stored, shown and scheduled. HTTP answers come from route(), which serves
// uploads, creations and status requests from a queue each and counts them. Poll pauses and
// retries within a run are only recorded, while scheduled retries wait for the virtual clock,
// which finish() or a test moves. The queue acts for the signed-in owner, so tests that sign out
// keep the owner's scope beforehand to read the store afterwards. Sections follow a job's life:
// submission, hand-over from the dictation loop, polling, then retry and recovery.
constexpr std::string_view kAPI = "https://api.example.test";

// Notes the length and ends at once, so sixty pauses of a second cost no virtual time and the date
// does not move.
Task<void> recordSleep(std::vector<std::uint64_t>* sleeps, std::uint64_t nanoseconds) {
    sleeps->push_back(nanoseconds);
    co_return;
}

// Text and outcome are taken by value, since a coroutine may run after the caller's own variables
// are gone.
Task<DictationInsertionOutcome> answerInsertion(std::vector<std::string>* inserted,
                                                DictationInsertionOutcome outcome,
                                                std::string text) {
    inserted->push_back(std::move(text));
    co_return outcome;
}

HttpReply jsonReply(int status, const std::string& body, HttpHeaders headers = {}) {
    return HttpReply{toBytes(body), HttpResponse{status, std::move(headers)}};
}

// Leaving out transcript or result omits the field, while passing "" sends it empty; the polishing
// test needs the difference. The job ID is only a default, as route() puts in the one that was
// asked about.
std::string statusBody(const std::string& status, std::optional<std::string> transcript = {},
                       std::optional<std::string> result = {}) {
    CloudVoiceJobStatusResponse answer;
    answer.jobID = Text("job-12345678");
    answer.status = Text(status);
    if (transcript) {
        answer.transcript = Text(*transcript);
    }
    if (result) {
        answer.resultText = Text(*result);
    }
    answer.provider = Text("murla");
    answer.model = Text("voice-1");
    return toJson(answer).dump();
}

// The code is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
std::string problemBody(const std::string& code) {
    return R"({"error":{"code":")" + code + R"(","message":"No."}})";
}

// The base class owns the folder, the executor and the state object. This one adds the API, the
// signed-in account and helpers that carry a job to a chosen stage.
class CloudDictationTest : public ::testing::Test, protected test::StateFixture {
protected:
    // The services can be replaced only once a state object exists, and settling first lets its
    // start-up work end before an account appears.
    CloudDictationTest() {
        make();
        settle();
        prepareState();
    }
    // A scheduled retry outlives the object by design; the test ends it so its frame goes too.
    ~CloudDictationTest() override { stopRetries(); }
    // Does nothing while a test has dropped the state object. The settle after the cancel lets the
    // cancelled tasks unwind while the objects they use are still there.
    void stopRetries() {
        if (state) {
            cloudQueue().cancelPendingCloudVoiceOperations();
            settle();
        }
    }

    // Has to run again for each new state object: the services and the session belong to that
    // object and start out without these settings.
    void prepareState() {
        state->apiBaseURLString.set(std::string(kAPI));
        signIn("ada");
        // Two separate records: the pauses between status requests here, and the waits before a
        // failed request is repeated below.
        state->services.cloudVoicePollSleep = [this](std::uint64_t nanoseconds) {
            return recordSleep(&pollSleeps, nanoseconds);
        };
        state->services.cloudVoiceSleep = [this](std::uint64_t nanoseconds) {
            return recordSleep(&retrySleeps, nanoseconds);
        };
        // A jitter of 0.5 is the middle of the range and leaves the delay unchanged, so a first
        // retry waits exactly half a second.
        state->services.cloudVoiceRetryJitter = [] { return 0.5; };
        // The outcome is read at the moment of insertion, so a test can set it as late as just
        // before the poll.
        state->services.insertDictationText = [this](DictationInsertionTarget, std::string text) {
            return answerInsertion(&inserted, insertionOutcome, std::move(text));
        };
        // Used for requests that have no answer queued on the transport itself. Tests queue one
        // there when they need a delay or a network error.
        transport->setFallback([this](const HttpRequest& request) { return route(request); });
    }

    // Does not raise the sign-in counter, so a switch from one user to another shows through the
    // owner alone.
    void signIn(const std::string& userID) {
        CloudAuthSession made;
        made.token = Text("token-" + userID);
        made.tokenType = Text("Bearer");
        made.userID = Text(userID);
        made.provider = Text("clerk");
        state->cloudAuthSession.set(made);
        // The account setting is marked as loaded for this very owner, since no settings request
        // is answered here and a cloud dictation needs to know the setting is ready.
        test::accountSync(*state).activeAccountSettingsOwnerScope = accountSettingsOwnerScope(made);
        test::accountSync(*state).accountDictationSettingsReadyForCloud = true;
    }
    // Clears the session and raises the counter, which is what work already under way compares to
    // learn that its account has gone.
    void signOut() {
        state->cloudAuthSession.set(std::nullopt);
        ++test::Internals::cloudAuthGeneration(*state);
    }
    CloudVoiceQueue& cloudQueue() { return test::Internals::cloudVoiceQueue(*state); }
    // Valid only while somebody is signed in, because the scope is taken without a check.
    CloudVoiceOwnerScope owner() { return *cloudQueue().currentCloudVoiceOwnerScope(); }
    PendingCloudVoiceJobStore& store() {
        return *test::Internals::pendingCloudVoiceJobStore(*state);
    }
    // Reads the current owner's jobs from disk at each call, so it shows what was really written.
    // After a change of account it shows the new owner's list.
    std::vector<PendingCloudVoiceJob> storedJobs() {
        return store().load(owner(), state->services.currentDate());
    }

    // The stand-in API: uploads, job creations and status answers, each from its queue (the
    // last status answer repeats).
    HttpReply route(const HttpRequest& request) {
        // Assumes that the request goes to the configured API and cuts off its length without
        // comparing it.
        const std::string path = request.url.substr(kAPI.size());
        // The last entry of any of the three queues stays and repeats. With {queued, completed}
        // the third request gets `completed` again, and an empty queue gives the default.
        const auto take = [](std::deque<HttpReply>& queue, HttpReply fallback) {
            if (queue.empty()) {
                return fallback;
            }
            HttpReply next = queue.front();
            if (queue.size() > 1) {
                queue.pop_front();
            }
            return next;
        };
        if (path == "/v1/transcribe/upload") {
            ++uploads;
            return take(
                uploadReplies,
                jsonReply(200,
                          R"({"object_key":"obj-1","byte_size":10,"content_type":"audio/wav"})"));
        }
        if (path == "/v1/transcribe") {
            ++creates;
            // Runs after the request was made and before its answer exists, so a test can change
            // the world between the upload's stored progress and the creation's.
            if (onCreate) {
                onCreate();
            }
            createBodies.push_back(parseJson(toString(*request.body)));
            // The counter has already been raised, so the first job is "job-1234567" followed by 7
            // + 1, that is "job-12345678", and the second is "job-12345679".
            return take(
                createReplies,
                jsonReply(
                    200,
                    R"({"job_id":"job-1234567)" + std::to_string(7 + creates) +
                        R"(","status":"queued",)"
                        R"("upload":{"mode":"object"},)"
                        R"("usage":{"cloud_voice_seconds_used":2,"cloud_voice_seconds_remaining":58}})"));
        }
        // Must come after the upload path, which starts with the same prefix and would otherwise
        // be read as a job's ID.
        if (path.starts_with("/v1/transcribe/")) {
            ++statusCalls;
            // The answer names the job that was asked about.
            HttpReply answer =
                take(statusReplies, jsonReply(200, statusBody("completed", "hello there")));
            // The canned bodies all carry one job ID. Writing the requested one into them lets the
            // same queue answer for several jobs.
            OrderedJson document = parseJson(toString(answer.body));
            document["job_id"] = path.substr(std::string_view("/v1/transcribe/").size());
            answer.body = toBytes(document.dump());
            return answer;
        }
        return jsonReply(404, "{}");
    }

    template <class T> std::shared_ptr<TaskHandle<T>> start(Task<T> task) {
        return std::make_shared<TaskHandle<T>>(spawn(main, std::move(task)));
    }
    // Moves the virtual clock only as long as the task needs it, in steps of 100 ms and at most
    // 2000 of them, so 200 seconds. It stops as soon as the task is done, which is why tests can
    // compare a retry time with the current date afterwards.
    template <class T> void finish(const TaskHandle<T>& handle) {
        for (int step = 0; step < 2000; ++step) {
            settle();
            if (handle.isDone()) {
                break;
            }
            main.advanceBy(100ms);
        }
        // An assertion in a helper ends only the helper, so the calling test goes on after this
        // failure.
        ASSERT_TRUE(handle.isDone());
    }
    // The task's error text, "" when it succeeded, "cancelled" for a cancellation.
    template <class T> std::string outcomeOf(Task<T> task) {
        const auto handle = start(std::move(task));
        finish(*handle);
        // Asking for the result throws the task's own error again. The cancellation is caught
        // first so that it gets its fixed word and not its message text.
        try {
            handle->result();
            return "";
        } catch (const CancellationError&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // A recording file and the configuration of a cloud dictation for the current owner.
    RecordedAudioFile recording(std::int64_t seconds = 2, std::int64_t bytes = 4) {
        // Each call writes a new file, numbered by `takes`, with as many bytes as it reports. The
        // duration is only claimed, as nothing in the file gives it.
        RecordedAudioFile file;
        file.path = dir.path() / ("take-" + std::to_string(++takes) + ".wav");
        std::ofstream(file.path) << std::string(static_cast<std::size_t>(bytes), 'R');
        file.durationSeconds = seconds;
        file.byteSize = bytes;
        file.metadata.sessionID = Uuid::random();
        file.metadata.durationSeconds = seconds;
        file.metadata.audioActivity.kind = VoiceAudioActivityKind::usable;
        return file;
    }
    // Freezes the owner and the sign-in counter as they are now. A test that changes the account
    // afterwards holds a configuration that no longer fits, as happens when a user switches during
    // a dictation.
    DictationRecordingConfiguration configuration() {
        DictationRecordingConfiguration made;
        made.id = Uuid::random();
        made.settings.route = ProcessingMode::cloud;
        made.settings.postProcessingMode = DictationPostProcessingMode::fix;
        made.settings.apiBaseURL = std::string(kAPI);
        made.settings.ownerScope = cloudQueue().currentCloudVoiceOwnerScope();
        made.cloudAuthGeneration = test::Internals::cloudAuthGeneration(*state);
        return made;
    }
    // Goes through the real staging, so the job is in the store and an encrypted queue folder
    // exists when this returns.
    PendingCloudVoiceJob staged(std::int64_t seconds = 2, std::int64_t bytes = 4) {
        const auto handle = start(
            cloudQueue().preparePendingCloudVoiceJob(recording(seconds, bytes), configuration()));
        finish(*handle);
        return handle->result();
    }
    // Sends under the owner and counter of this moment and returns the error text, so an empty
    // string means that the cloud job was created.
    std::string queue(const PendingCloudVoiceJob& job) {
        return outcomeOf(cloudQueue().queueCloudVoiceJob(
            job, owner(), test::Internals::cloudAuthGeneration(*state), std::nullopt));
    }
    // Carries a target with a running app, so a finished job is inserted unless the outcome or the
    // resumed flag says otherwise.
    CloudVoiceJobPoll pollOf(const std::optional<PendingCloudVoiceJob>& job) {
        CloudVoiceJobPoll poll;
        poll.jobID = "job-12345678";
        poll.sessionID = Uuid::random();
        poll.processingStartedAt = state->services.currentDate();
        poll.targetAppName = "Editor";
        poll.postProcessingMode = DictationPostProcessingMode::fix;
        DictationInsertionTarget target;
        target.app = RunningApplication{4242, "org.example.Editor", "Editor", {}};
        target.appName = "Editor";
        poll.insertionTarget = target;
        poll.pendingJob = job;
        return poll;
    }
    // A job as the submission leaves it once its cloud job exists.
    PendingCloudVoiceJob queuedJob() {
        // Staged first, so the audio copy and its name are still there; only the fields a creation
        // fills in are set by hand. Written back so that the poll finds it in the store.
        PendingCloudVoiceJob job = staged();
        job.objectKey = Text("obj-1");
        job.cloudJobID = Text("job-12345678");
        job.stage = PendingCloudVoiceJobStage::queued;
        store().upsert(job, owner(), state->services.currentDate());
        return job;
    }

    std::vector<std::string> statuses;
    // The caller has to hold the returned subscription, or nothing more is collected. Empty
    // messages are skipped so that the last entry is the last thing the user could read.
    Subscription watchStatus() {
        return state->statusMessage.observe([this](const std::string& message) {
            if (!message.empty()) {
                statuses.push_back(message);
            }
        });
    }
    std::vector<std::string> usageKinds() {
        std::vector<std::string> kinds;
        for (const auto& event : state->usageLedgerEvents.value()) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }
    int countUsage(const std::string& kind) {
        return static_cast<int>(std::ranges::count(usageKinds(), kind));
    }
    bool hasActivity(const std::string& kind) {
        return std::ranges::any_of(
            state->telemetryEvents.value(),
            [&kind](const TelemetryEvent& event) { return event.kind == kind; });
    }

    // A state object whose queue's key goes away when the test says so.
    void useQueueWithKeySwitch() {
        // Retries are stopped and the old object is gone before its successor opens the same
        // folder, so the two never work on one queue.
        stopRetries();
        state.reset();
        settle();
        auto made = collaborators();
        // The lambda holds its own share of the switch, and the key is always the same, so jobs
        // written before the key went away can be read once it returns.
        made.pendingCloudVoiceJobStore = std::make_shared<PendingCloudVoiceJobStore>(
            PendingCloudVoiceJobStore::defaultRootDirectory(paths), RealFileSystem::shared(),
            [available = keyAvailable]() -> Bytes {
                if (!*available) {
                    throw std::runtime_error("the keyring is locked");
                }
                return Bytes(32, 7);
            });
        state = MurlaAppState::make(made);
        settle();
        prepareState();
    }

    // Turning it off makes the queue's key unavailable, but only after useQueueWithKeySwitch() has
    // installed the store that looks at it.
    std::shared_ptr<std::atomic<bool>> keyAvailable = std::make_shared<std::atomic<bool>>(true);
    std::function<void()> onCreate;
    std::deque<HttpReply> uploadReplies;
    std::deque<HttpReply> createReplies;
    std::deque<HttpReply> statusReplies;
    int uploads = 0;
    int creates = 0;
    int statusCalls = 0;
    std::vector<OrderedJson> createBodies;
    std::vector<std::uint64_t> pollSleeps;
    std::vector<std::uint64_t> retrySleeps;
    std::vector<std::string> inserted;
    DictationInsertionOutcome insertionOutcome = DictationInsertionOutcome::confirmed();
    int takes = 0;
};

// ---- Submission ----------------------------------------------------------------------------

TEST_F(CloudDictationTest, StagingClampsTheTakeAndKeepsTheRecording) {
    struct Case {
        std::int64_t seconds, bytes, stagedSeconds, stagedBytes;
    };
    // Lower and upper bounds: 0 seconds and 0 bytes become 1 and 1, 301 seconds become 300, and
    // values within range pass unchanged.
    for (const Case& c : {Case{0, 0, 1, 1}, Case{301, 10, 300, 10}, Case{12, 64000, 12, 64000}}) {
        const RecordedAudioFile take = recording(c.seconds, c.bytes);
        const auto handle = start(cloudQueue().preparePendingCloudVoiceJob(take, configuration()));
        finish(*handle);
        const PendingCloudVoiceJob job = handle->result();
        EXPECT_EQ(job.durationSeconds, c.stagedSeconds) << c.seconds;
        EXPECT_EQ(job.byteSize, c.stagedBytes) << c.bytes;
        EXPECT_EQ(job.stage, PendingCloudVoiceJobStage::prepared);
        EXPECT_EQ(job.clientRequestID, unicode::toLower(job.clientRequestID));
        // A staged job is kept for a day, counted from its creation.
        EXPECT_EQ(job.expiresAt - job.createdAt, 86'400s);
        EXPECT_EQ(job.settings.postProcessingMode, DictationPostProcessingMode::fix);
        ASSERT_TRUE(job.audioFileName);
        EXPECT_TRUE(std::filesystem::exists(store().audioPath(*job.audioFileName, owner())));
        EXPECT_TRUE(std::filesystem::exists(take.path)) << "the store keeps a copy";
    }
    // Each take became a job of its own; staging does not replace an earlier one.
    EXPECT_EQ(storedJobs().size(), 3u);

    // Another account than the dictation's: nothing is staged.
    DictationRecordingConfiguration frozen = configuration();
    // The configuration above still names Ada. As signing in leaves the counter alone here, it is
    // the owner that gives the change away.
    signIn("grace");
    EXPECT_EQ(outcomeOf(cloudQueue().preparePendingCloudVoiceJob(recording(), frozen)),
              "The cloud account changed during dictation. The recording was not uploaded.");
    // Reads Grace's queue now, so it shows that nothing of Ada's recording ended up under her
    // account.
    EXPECT_TRUE(storedJobs().empty());
}

TEST_F(CloudDictationTest, QueueingResumesAtTheFirstStepNotYetDone) {
    // Each row edits a staged job, then states which requests are still needed. The counts tell
    // where the submission started.
    struct Case {
        std::string name;
        std::function<void(PendingCloudVoiceJob&)> edit;
        std::string error;
        int uploads, creates;
        std::string objectKey;
    };
    // A key with spaces around it is used trimmed, "  key-7 \n" as "key-7", and saves the upload.
    // One made of spaces counts as none, so the audio goes up again.
    const std::vector<Case> cases{
        {"staged audio", [](PendingCloudVoiceJob&) {}, "", 1, 1, "obj-1"},
        {"stored key", [](PendingCloudVoiceJob& job) { job.objectKey = Text("  key-7 \n"); }, "", 0,
         1, "key-7"},
        {"blank key", [](PendingCloudVoiceJob& job) { job.objectKey = Text("   "); }, "", 1, 1,
         "obj-1"},
        {"job id", [](PendingCloudVoiceJob& job) { job.cloudJobID = Text("job-1"); },
         "Cloud dictation job was already queued.", 0, 0, ""},
        {"result",
         [](PendingCloudVoiceJob& job) {
             job.completedResult = PendingCloudVoiceResultSnapshot{.transcript = Text("hi")};
         },
         "Cloud dictation already has a completed result.", 0, 0, ""},
        {"nothing", [](PendingCloudVoiceJob& job) { job.audioFileName.reset(); },
         "Pending cloud dictation audio is unavailable.", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters start anew in each row, and with them the numbering of the created jobs.
        uploads = creates = 0;
        createBodies.clear();
        PendingCloudVoiceJob job = staged();
        c.edit(job);
        // Written back so that the stored job and the one handed over agree, as after a restart in
        // that state.
        store().upsert(job, owner(), state->services.currentDate());
        EXPECT_EQ(queue(job), c.error);
        EXPECT_EQ(uploads, c.uploads);
        EXPECT_EQ(creates, c.creates);
        // The remaining rows were refused before any request, so there is no creation body to look
        // at.
        if (!c.error.empty()) {
            continue;
        }
        ASSERT_EQ(createBodies.size(), 1u);
        EXPECT_EQ(createBodies[0].value("object_key", ""), c.objectKey);
        // The client's own request ID goes out with the creation; it is the one value that stays
        // the same however often a job is sent.
        EXPECT_EQ(createBodies[0].value("client_request_id", ""), job.clientRequestID);
        const auto jobs = storedJobs();
        // Looked up by ID, because the jobs of the earlier rows are still in the store.
        EXPECT_NE(
            std::ranges::find(jobs, job.clientRequestID, &PendingCloudVoiceJob::clientRequestID),
            jobs.end());
    }
}

TEST_F(CloudDictationTest, EachStepIsStoredAndTheStagedAudioGoesOnceTheJobExists) {
    // The remaining quota is written into an existing session document only, so there has to be
    // one for the check on 58 below.
    state->cloudSession.set(CloudSessionResponse{});
    // A smaller size from the upload keeps the stored one; a larger one replaces it.
    for (const auto& [answered, kept] :
         std::vector<std::pair<int, int>>{{10, 64000}, {90000, 90000}}) {
        // With 64000 bytes staged, an answer of 10 keeps 64000 and an answer of 90000 raises it to
        // 90000.
        uploadReplies = {jsonReply(200, R"({"object_key":"obj-1","byte_size":)" +
                                            std::to_string(answered) +
                                            R"(,"content_type":"audio/wav"})")};
        const PendingCloudVoiceJob job = staged(2, 64000);
        // The path is worked out beforehand, as the stored job no longer names its audio once the
        // cloud job exists.
        const std::filesystem::path audio = store().audioPath(*job.audioFileName, owner());
        EXPECT_EQ(queue(job), "");
        const auto jobs = storedJobs();
        const auto stored =
            std::ranges::find(jobs, job.clientRequestID, &PendingCloudVoiceJob::clientRequestID);
        ASSERT_NE(stored, jobs.end());
        EXPECT_EQ(stored->byteSize, kept);
        EXPECT_EQ(stored->stage, PendingCloudVoiceJobStage::queued);
        EXPECT_EQ(stored->objectKey, Text("obj-1"));
        // The counter runs on across the two rounds, so the expected IDs end in 78 and 79.
        EXPECT_EQ(stored->cloudJobID, Text("job-1234567" + std::to_string(7 + creates)));
        EXPECT_FALSE(stored->audioFileName);
        EXPECT_FALSE(std::filesystem::exists(audio));
    }
    // The creation already carries the size the upload corrected, not the one measured at staging.
    EXPECT_EQ(createBodies.back().value("byte_size", 0), 90000);
    EXPECT_EQ(state->cloudSession.value()->quotas.cloudVoiceSecondsRemaining, 58);
    // The first exchange is the first round's upload; it must carry the account's bearer and all
    // 64000 staged bytes.
    const auto exchanges = transport->exchanges();
    const auto& upload = exchanges.front();
    EXPECT_EQ(upload.request.headers.value("Authorization"), "Bearer token-ada");
    ASSERT_TRUE(upload.uploadContents);
    EXPECT_EQ(upload.uploadContents->size(), 64000u) << "the staged copy went up";
}

TEST_F(CloudDictationTest, FailedCreationsAreCountedRetriedOrDiscarded) {
    struct Case {
        std::string name;
        HttpReply answer;
        bool kept, retried;
    };
    // Two rows answer 503, but the problem code in the third turns a passing failure into a final
    // one. The 400 keeps the recording without promising another try.
    const std::vector<Case> cases{
        {"503", jsonReply(503, "{}"), true, true},
        {"400", jsonReply(400, "{}"), true, false},
        {"safe disabled", jsonReply(503, problemBody("cloud_ai_safe_disabled")), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the retry the previous row scheduled, which would otherwise pass for this row's
        // own.
        cloudQueue().cancelPendingCloudVoiceOperations();
        createReplies = {c.answer};
        const PendingCloudVoiceJob job = staged();
        const std::string error = queue(job);
        EXPECT_NE(error, "") << "the failure reaches the caller";
        const auto jobs = storedJobs();
        const auto stored =
            std::ranges::find(jobs, job.clientRequestID, &PendingCloudVoiceJob::clientRequestID);
        ASSERT_EQ(stored != jobs.end(), c.kept);
        EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state).has_value(),
                  c.retried);
        // A discarded job takes its audio with it. The name comes from the local copy, since the
        // stored one is gone.
        if (!c.kept) {
            EXPECT_FALSE(std::filesystem::exists(store().audioPath(*job.audioFileName, owner())));
            continue;
        }
        // The upload's progress survives the failed creation, so another try starts at the
        // creation and does not send the audio again.
        EXPECT_EQ(stored->stage, PendingCloudVoiceJobStage::uploaded);
        // Only a failure that will be retried uses up an attempt; after the 400 the count is still
        // 0.
        EXPECT_EQ(stored->createAttempts, c.retried ? 1 : 0);
        EXPECT_EQ(stored->nextRetryAt.has_value(), c.retried);
        if (c.retried) {
            // The store keeps whole seconds.
            EXPECT_NEAR(secondsBetween(state->services.currentDate(), *stored->nextRetryAt), 0.5,
                        1);
            // The schedule in memory is exact: attempt 0 with the middle jitter gives 500 ms. The
            // stored time is rounded, hence the wider tolerance above.
            ASSERT_TRUE(test::Internals::scheduledPendingCloudVoiceRetryAt(*state));
            EXPECT_EQ(*test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
                      state->services.currentDate() + 500ms);
        }
    }
}

TEST_F(CloudDictationTest, ASignOutDuringTheUploadWritesNothing) {
    const PendingCloudVoiceJob job = staged();
    // Delayed by a second of virtual time, so settling starts the upload but cannot end it.
    transport->reply(200, R"({"object_key":"obj-1","byte_size":10,"content_type":"audio/wav"})", {},
                     1s);
    const auto handle = start(cloudQueue().queueCloudVoiceJob(
        job, owner(), test::Internals::cloudAuthGeneration(*state), std::nullopt));
    settle();
    // Kept before the sign-out, after which there is no current owner to ask.
    const CloudVoiceOwnerScope ada = owner();
    signOut();
    finish(*handle);
    // The upload itself succeeds, but its answer arrives under another sign-in count, so the
    // submission ends as cancelled.
    EXPECT_THROW(handle->result(), CancellationError);
    EXPECT_EQ(creates, 0);
    const auto jobs = store().load(ada, state->services.currentDate());
    ASSERT_EQ(jobs.size(), 1u);
    // The stage stays `prepared` and the object key stays empty: after the sign-out not even the
    // finished upload may be written into the old account's queue.
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::prepared);
    EXPECT_FALSE(jobs[0].objectKey);
}

TEST_F(CloudDictationTest, AJobForAnotherAPIIsNotSent) {
    PendingCloudVoiceJob job = staged();
    // Another host, another scheme on the same host, and a string that is no URL. All three are
    // refused before a recording or a bearer leaves.
    for (const std::string url :
         {"https://elsewhere.example.test", "http://api.example.test", "::"}) {
        job.apiBaseURL = url;
        EXPECT_EQ(queue(job), "API URL is invalid.") << url;
    }
    EXPECT_TRUE(transport->exchanges().empty());
}

TEST_F(CloudDictationTest, ARetryTimeThatCannotBeStoredIsNotPromised) {
    useQueueWithKeySwitch();
    const PendingCloudVoiceJob job = staged();
    createReplies = {jsonReply(503, "{}")};
    // Goes off when the creation arrives. The upload's progress has been stored by then, while the
    // count and time of the next try have not.
    onCreate = [this] { *keyAvailable = false; };
    EXPECT_EQ(queue(job), "Pending cloud dictation encryption key is unavailable.")
        << "the write's error replaces the 503";
    // A retry is scheduled only after its time was written, so a failed write leaves none behind.
    EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryAt(*state));
    *keyAvailable = true;
    const auto jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    // With the key back, the record shows that the write failed whole: no attempt was counted and
    // no time set.
    EXPECT_EQ(jobs[0].createAttempts, 0);
    EXPECT_FALSE(jobs[0].nextRetryAt);
}

TEST_F(CloudDictationTest, AnAudioCleanupThatFailsLeavesTheNameAndSaysSo) {
    PendingCloudVoiceJob job = staged();
    // With a key stored the upload is skipped, which is needed because the audio is about to be
    // replaced by something that cannot be sent.
    job.objectKey = Text("obj-1");
    store().upsert(job, owner(), state->services.currentDate());
    // A staged name the queue cannot delete.
    const std::filesystem::path audio = store().audioPath(*job.audioFileName, owner());
    std::filesystem::remove(audio);
    // A directory with something in it stands where the file was, so deleting the name as a file
    // fails.
    std::filesystem::create_directories(audio / "stuck");
    EXPECT_EQ(queue(job), "") << "the job exists all the same";
    const auto jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::queued);
    // The name stays in the record as long as the file could not be deleted, so the reference to
    // it is not lost.
    EXPECT_EQ(jobs[0].audioFileName, job.audioFileName);
    // The failure is written to the activity once and does not turn the successful submission into
    // an error.
    EXPECT_EQ(std::ranges::count(state->telemetryEvents.value(),
                                 std::string("cloud_voice.pending_audio.cleanup_error"),
                                 &TelemetryEvent::kind),
              1);
}

// ---- The dictation loop's cloud hand-over ---------------------------------------------------

TEST_F(CloudDictationTest, ACloudTakeIsStagedSentPolledAndLeftForPasteWithoutATarget) {
    // Subscribed before the first key press, so the list holds the messages of the whole run.
    const Subscription watching = watchStatus();
    state->activeMode.set(ProcessingMode::cloud);
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
    // Ends the checks before recording at once, leaving only the path from the take to the text
    // under test.
    state->services.dictationPreflightOverride = [](DictationRecordingConfiguration) -> Task<void> {
        co_return;
    };
    statusReplies = {jsonReply(200, statusBody("transcribing")),
                     jsonReply(200, statusBody("completed", "hello there"))};

    // The first call starts the recording and the second ends it. The take has to be in the
    // recorder before the second, which collects it and runs the whole cloud path.
    finish(*start(state->toggleDictation()));
    ASSERT_EQ(state->dictationState.value(), DictationLoopState::recording());
    const RecordedAudioFile take = recording();
    recorder->nextTake = take;
    finish(*start(state->toggleDictation()));

    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(statusCalls, 2);
    // One pause for two status requests: the job is asked about at once, and the second of waiting
    // comes only after an answer that was not final.
    EXPECT_EQ(pollSleeps, std::vector<std::uint64_t>{1'000'000'000});
    // The message shows the first eight characters of the ID, so "job-12345678" reads "job-1234".
    EXPECT_NE(std::ranges::find(statuses, "Queued cloud voice job job-1234."), statuses.end());
    // The dictation began without a field to insert into, so the text is held for the user and the
    // insertion service is not called.
    EXPECT_EQ(statuses.back(), "Cloud dictation is ready. Use Paste or Copy from Murla.");
    ASSERT_TRUE(state->lastDictationResult.value());
    EXPECT_EQ(state->lastDictationResult.value()->displayText(), "hello there");
    ASSERT_EQ(state->pendingDictationResults.value().size(), 1u);
    EXPECT_EQ(state->pendingDictationResults.value()[0].jobID, "job-12345678");
    const auto jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 1u) << "kept until the user dismisses it";
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::completed);
    ASSERT_TRUE(state->lastVoiceSession.value());
    EXPECT_EQ(state->lastVoiceSession.value()->status, VoiceSessionStatus::completed);
    EXPECT_EQ(state->lastVoiceSession.value()->cloudJobID, Text("job-12345678"));
    for (const std::string kind :
         {"cloud_voice.upload.start", "cloud_voice.job.create", "cloud_voice.job.poll",
          "cloud_voice.apply", "cloud_voice.autopaste.deferred"}) {
        // The poll is booked once per run and not per request, although two were sent.
        EXPECT_EQ(countUsage(kind), 1) << kind;
    }
    EXPECT_TRUE(hasActivity("cloud_voice.job.create"));
    // Staging by itself leaves the recording in place; it is the loop that deletes it after the
    // hand-over, when the queue has its own copy.
    EXPECT_FALSE(std::filesystem::exists(take.path));
    EXPECT_TRUE(inserted.empty());
}

TEST_F(CloudDictationTest, ACloudHandOverFailureSaysWhatHappenedToTheRecording) {
    struct Case {
        std::string name;
        HttpReply answer;
        std::string status;
        VoiceSessionStatus record;
        std::size_t storedJobs;
    };
    // All rows fail at the upload. The message must match the store: "saved securely" goes with
    // one kept job, "discarded" with none.
    const std::vector<Case> cases{
        {"503", jsonReply(503, "{}"),
         "Cloud dictation is saved securely and will retry automatically.",
         VoiceSessionStatus::stillProcessing, 1},
        {"safe disabled", jsonReply(403, problemBody("cloud_ai_safe_disabled")),
         "Cloud AI processing is disabled. The recording was discarded and will not retry.",
         VoiceSessionStatus::failed, 0},
        {"400", jsonReply(400, "{}"), "Cloud dictation is saved securely but could not continue: ",
         VoiceSessionStatus::stillProcessing, 1},
    };
    state->activeMode.set(ProcessingMode::cloud);
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
    state->services.dictationPreflightOverride = [](DictationRecordingConfiguration) -> Task<void> {
        co_return;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a retry or a job from the one before, so the stored count
        // belongs to this failure alone.
        cloudQueue().cancelPendingCloudVoiceOperations();
        store().purge(owner());
        statuses.clear();
        const Subscription watching = watchStatus();
        uploadReplies = {c.answer};
        finish(*start(state->toggleDictation()));
        recorder->nextTake = recording();
        finish(*start(state->toggleDictation()));
        EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
        ASSERT_FALSE(statuses.empty());
        // Compared by its beginning, because the message for the 400 ends with the error's own
        // text.
        EXPECT_TRUE(statuses.back().starts_with(c.status)) << statuses.back();
        // A saved recording is still under way as far as the history is concerned, even where no
        // retry follows. Only the discarded one counts as failed.
        EXPECT_EQ(state->lastVoiceSession.value()->status, c.record);
        EXPECT_EQ(storedJobs().size(), c.storedJobs);
    }
    uploadReplies.clear();
}

// ---- Polling and what happens to the text -------------------------------------------------

TEST_F(CloudDictationTest, AJobThatNeverFinishesIsAskedSixtyTimesAndRetriedLater) {
    const Subscription watching = watchStatus();
    // A single answer in the queue repeats, so the job stays queued however often it is asked
    // about.
    statusReplies = {jsonReply(200, statusBody("queued"))};
    const PendingCloudVoiceJob job = queuedJob();
    const auto handle = start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(job)));
    finish(*handle);
    // Running out of requests is an ordinary end of the poll and not an error.
    EXPECT_TRUE(handle->result());
    EXPECT_EQ(statusCalls, 60);
    // As many pauses as requests, so there is one after the last answer too. They are only
    // recorded, and the date stands still meanwhile.
    EXPECT_EQ(pollSleeps.size(), 60u);
    EXPECT_EQ(statuses.back(), "Voice job is still processing. Try dictation again in a moment.");
    const auto jobs = storedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::stillProcessing);
    // A stuck job is not asked again every second.
    ASSERT_TRUE(jobs[0].nextRetryAt);
    EXPECT_NEAR(secondsBetween(state->services.currentDate(), *jobs[0].nextRetryAt), 30, 1);
    // The same thirty seconds are stored and scheduled; the stored time is compared loosely
    // because it holds whole seconds.
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 30s);
    EXPECT_EQ(countUsage("cloud_voice.job.timeout"), 1);
}

TEST_F(CloudDictationTest, AFinishedJobIsStoredThenInsertedOrLeftWithItsReason) {
    struct Case {
        std::string name;
        std::string answer;
        DictationInsertionOutcome outcome;
        bool resumed;
        std::vector<std::string> inserted;
        std::string status;
        bool jobKept;
        bool resultPending;
        // The lifecycle line that says where the text went; none when there was no text.
        std::vector<std::string> ending;
    };
    // A job leaves the store only when its text was surely inserted or there was none. An unclear
    // insertion keeps both the job and the pending result, though the text was handed over once
    // and is not pasted again.
    const std::vector<Case> cases{
        {"inserted",
         statusBody("completed", "hello there"),
         DictationInsertionOutcome::confirmed(),
         false,
         {"hello there"},
         "Dictation inserted in Editor. Undo may be available there.",
         false,
         false,
         {"cloud_dictation ended outcome=inserted reason=none"}},
        {"transcript when the result is blank",
         statusBody("completed", "raw words", "  "),
         DictationInsertionOutcome::confirmed(),
         false,
         {"raw words"},
         "Dictation inserted in Editor. Undo may be available there.",
         false,
         false,
         {"cloud_dictation ended outcome=inserted reason=none"}},
        {"indeterminate",
         statusBody("completed", "hello there"),
         DictationInsertionOutcome::indeterminate(),
         false,
         {"hello there"},
         "Dictation may have been inserted in Editor. Murla did not paste it again.",
         true,
         true,
         {"cloud_dictation ended outcome=unverified reason=none"}},
        {"sensitive",
         statusBody("completed", "hello there"),
         DictationInsertionOutcome::deferred(DictationInsertionDeferReason::sensitiveField),
         false,
         {"hello there"},
         "Cloud dictation is ready, but the target is now sensitive. Use Paste or Copy from Murla.",
         true,
         true,
         {"cloud_dictation ended outcome=held_for_paste reason=sensitive_field"}},
        {"caret moved",
         statusBody("completed", "hello there"),
         DictationInsertionOutcome::deferred(DictationInsertionDeferReason::fieldChanged),
         false,
         {"hello there"},
         "Cloud dictation is ready. The original caret changed; use Paste or Copy from Murla.",
         true,
         true,
         {"cloud_dictation ended outcome=held_for_paste reason=field_changed"}},
        {"resumed",
         statusBody("completed", "hello there"),
         DictationInsertionOutcome::confirmed(),
         true,
         {},
         "Cloud dictation is ready. Use Paste or Copy from Murla.",
         true,
         true,
         {"cloud_dictation ended outcome=held_for_paste reason=resumed_after_launch"}},
        {"no text",
         statusBody("completed", " "),
         DictationInsertionOutcome::confirmed(),
         false,
         {},
         "Voice job completed without text.",
         false,
         false,
         {}},
    };
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Jobs, pending results and the collected lines are emptied for each row, as the counts
        // below are taken over the whole lists.
        store().purge(owner());
        state->pendingDictationResults.set({});
        inserted.clear();
        statuses.clear();
        lifecycle.clear();
        const Subscription watching = watchStatus();
        statusReplies = {jsonReply(200, c.answer)};
        // Set before the poll starts. The rows without an insertion carry a confirmed outcome as
        // well, so an unexpected insertion would end in a different status.
        insertionOutcome = c.outcome;
        CloudVoiceJobPoll poll = pollOf(queuedJob());
        // A job picked up after a launch is held for Paste even with a target present, since the
        // user has moved on since speaking.
        poll.resumedAfterLaunch = c.resumed;
        finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(poll)));
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(lifecycle, c.ending);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), c.status);
        const auto jobs = storedJobs();
        EXPECT_EQ(jobs.size(), c.jobKept ? 1u : 0u);
        if (c.jobKept) {
            // A kept job must hold its result, so that it can be presented again without asking
            // the service.
            EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::completed);
            ASSERT_TRUE(jobs[0].completedResult);
        }
        EXPECT_EQ(state->pendingDictationResults.value().size(), c.resultPending ? 1u : 0u);
    }
}

TEST_F(CloudDictationTest, WhileTheServicePolishesTheTranscriptIsShownOnlyWhenThereIsOne) {
    std::vector<DictationLoopState> stages;
    const Subscription watching = state->dictationState.observe(
        [&stages](const DictationLoopState& loop) { stages.push_back(loop); });
    std::vector<std::optional<std::string>> shown;
    const Subscription results =
        state->lastDictationResult.observe([&shown](const std::optional<DictationResult>& result) {
            // Notes the transcript of each result that is shown, or nothing where the result was
            // cleared.
            shown.push_back(result ? result->transcript : std::nullopt);
        });
    // Polishing without words, polishing with words, then the finished text: only the second and
    // third have something to show.
    statusReplies = {jsonReply(200, statusBody("polishing", "")),
                     jsonReply(200, statusBody("polishing", "raw words")),
                     jsonReply(200, statusBody("completed", "raw words", "Raw words."))};
    finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(queuedJob()))));
    // Both polishing answers move the loop to that stage, with or without a transcript to show.
    EXPECT_EQ(std::ranges::count(
                  stages, DictationLoopState::processing(DictationProcessingStage::polishing)),
              2);
    // The first answer had no words: only the second shows an interim result, then the final one.
    ASSERT_GE(shown.size(), 2u);
    // The entry before the last is the interim result; the last is the final one, which the next
    // line reads from the state itself.
    EXPECT_EQ(shown[shown.size() - 2], std::optional<std::string>("raw words"));
    EXPECT_EQ(state->lastDictationResult.value()->displayText(), "Raw words.");
    // Inserted once, with the polished result. The interim transcript is for display only.
    EXPECT_EQ(inserted, std::vector<std::string>{"Raw words."});
}

TEST_F(CloudDictationTest, AFailedJobKeepsTheRawTranscriptOnlyWhenThereWasACleanUp) {
    struct Case {
        std::string name;
        DictationPostProcessingMode mode;
        std::optional<std::string> transcript, result, message;
        std::string status;
        std::optional<std::string> kept;
    };
    // With the mode `pure` there was no second step that could fail, so nothing is kept despite
    // the transcript. For `fix` the empty transcript gives way to the result field, where " word "
    // is trimmed to "word".
    const std::vector<Case> cases{
        {"pure", DictationPostProcessingMode::pure, "words", std::nullopt, "Quota\x01 exceeded",
         "Quota exceeded", std::nullopt},
        {"pure without message", DictationPostProcessingMode::pure, "words", std::nullopt,
         std::nullopt, "Voice job failed.", std::nullopt},
        {"fix", DictationPostProcessingMode::fix, "", " word ", std::nullopt,
         "Fix processing failed. The raw speech-to-text transcript was preserved. Use Paste or "
         "Copy from Murla.",
         "word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().purge(owner());
        statuses.clear();
        const Subscription watching = watchStatus();
        // Built by hand because the mode and the error object are not among the fields
        // statusBody() can set.
        CloudVoiceJobStatusResponse answer;
        answer.jobID = Text("job-12345678");
        answer.status = Text("failed");
        answer.postProcessingMode = c.mode;
        if (c.transcript) {
            answer.transcript = Text(*c.transcript);
        }
        if (c.result) {
            answer.resultText = Text(*c.result);
        }
        // The service's message is shown without its control character, and a missing one is
        // replaced by a general sentence.
        answer.error =
            CloudVoiceJobError{Text("post_processing_failed"),
                               c.message ? std::optional<Text>(Text(*c.message)) : std::nullopt};
        statusReplies = {jsonReply(200, toJson(answer).dump())};
        finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(queuedJob()))));
        EXPECT_EQ(statuses.back(), c.status);
        EXPECT_TRUE(inserted.empty()) << "a kept transcript is never inserted on its own";
        const auto jobs = storedJobs();
        // Only the job whose words were rescued stays in the store; the others have nothing left
        // to offer.
        EXPECT_EQ(jobs.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            ASSERT_TRUE(state->lastDictationResult.value());
            EXPECT_EQ(state->lastDictationResult.value()->displayText(), *c.kept);
        }
    }
}

TEST_F(CloudDictationTest, ANetworkTimeOutIsRetriedWithinTheRunAndAnAnswerResetsTheCount) {
    // Two failures queued on the transport are used up before route() sees a request, so the first
    // two status requests time out.
    transport->fail(UrlError::Case::timedOut);
    transport->fail(UrlError::Case::timedOut);
    statusReplies = {jsonReply(200, statusBody("transcribing")),
                     jsonReply(200, statusBody("completed", "hello there"))};
    const PendingCloudVoiceJob job = queuedJob();
    CloudVoiceJobPoll poll = pollOf(job);
    finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(poll)));
    EXPECT_EQ(countUsage("cloud_voice.retry.scheduled"), 2);
    // The delay doubles from half a second: 0.5 s for the first repeat and 1 s for the second,
    // with the middle jitter.
    EXPECT_EQ(retrySleeps, (std::vector<std::uint64_t>{500'000'000, 1'000'000'000}))
        << "the second retry waits as the second attempt";
    EXPECT_EQ(inserted, std::vector<std::string>{"hello there"});
    EXPECT_TRUE(storedJobs().empty());
}

TEST_F(CloudDictationTest, ASignOutWhilePollingLeavesTheStoredJobAlone) {
    const Subscription watching = watchStatus();
    const PendingCloudVoiceJob job = queuedJob();
    // Taken while Ada is still signed in, to read her queue at the end.
    const CloudVoiceOwnerScope ada = owner();
    // The finished answer is on its way for a second, and the sign-out falls into that second.
    transport->reply(200, statusBody("completed", "hello there"), {}, 1s);
    const auto handle = start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(job)));
    settle();
    signOut();
    finish(*handle);
    EXPECT_TRUE(inserted.empty());
    // Neither a text nor a message may reach whoever uses the program after the sign-out.
    EXPECT_TRUE(statuses.empty());
    const auto jobs = store().load(ada, state->services.currentDate());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].stage, PendingCloudVoiceJobStage::queued) << "untouched";
    EXPECT_FALSE(jobs[0].completedResult);
}

TEST_F(CloudDictationTest, CloudAIOffOrALockedQueueWhilePollingEndTheRunAsTheyShould) {
    {
        // The block ends this subscription before the state object it watches is replaced.
        const Subscription watching = watchStatus();
        statusReplies = {jsonReply(403, problemBody("cloud_ai_safe_disabled"))};
        finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(queuedJob()))));
        EXPECT_EQ(statuses.back(),
                  "Cloud AI processing is disabled. Murla will not retry automatically.");
        // Cloud AI being switched off is final for this job, so it is removed and no retry is
        // scheduled.
        EXPECT_TRUE(storedJobs().empty()) << "it must not come back after a relaunch";
        EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryAt(*state));
    }

    useQueueWithKeySwitch();
    statuses.clear();
    const Subscription watching = watchStatus();
    // Written while the key is still there. The key goes away only after that, so the write that
    // fails is the one storing the finished result.
    const PendingCloudVoiceJob job = queuedJob();
    statusReplies = {jsonReply(200, statusBody("completed", "hello there"))};
    *keyAvailable = false;
    finish(*start(cloudQueue().pollAndApplyCloudVoiceJob(pollOf(job))));
    EXPECT_EQ(statuses.back(),
              "Cloud dictation is complete but secure local storage is temporarily "
              "unavailable. Murla will retry.");
    EXPECT_TRUE(inserted.empty()) << "nothing is inserted before it is kept";
    // The text exists only on the service for now, so the job is asked about again five seconds
    // later.
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 5s);
}

// ---- Pending results, retry and recovery --------------------------------------------------

TEST_F(CloudDictationTest, TheRetryDelayBacksOffWithJitterAndHonoursRetryAfter) {
    struct Case {
        std::int64_t attempts;
        double jitter;
        std::exception_ptr error;
        std::uint64_t nanoseconds;
    };
    // Builds the error a 503 with a Retry-After value, in seconds, leads to.
    const auto api503 = [](std::optional<double> retryAfter) {
        return std::make_exception_ptr(MurlaAPIError::httpStatus(503, "", retryAfter));
    };
    // The delay is half a second doubled per attempt, held at 30 s, then spread from 80 to 120
    // percent and held at 30 s again. Attempt 1 with jitter 1.0 gives 1 s times 1.2; attempt 62
    // with jitter 0 gives 30 s times 0.8, that is 24 s. A negative count is treated as 0.
    // Retry-After replaces the result up to 30 s, while a negative or infinite value is ignored.
    const std::vector<Case> cases{
        {0, 0.5, nullptr, 500'000'000},
        {0, 0.0, nullptr, 400'000'000},
        {1, 1.0, nullptr, 1'200'000'000},
        {10, 1.0, nullptr, 30'000'000'000},
        {62, 0.0, nullptr, 24'000'000'000},
        {-3, 0.5, nullptr, 500'000'000},
        {0, 0.5, api503(3), 3'000'000'000},
        {0, 0.5, api503(120), 30'000'000'000},
        {0, 0.5, api503(-1), 500'000'000},
        {0, 0.5, api503(std::numeric_limits<double>::infinity()), 500'000'000},
    };
    for (const Case& c : cases) {
        // Replaces the fixed 0.5 for this row, as the delay asks the service for its jitter at
        // each call.
        state->services.cloudVoiceRetryJitter = [jitter = c.jitter] { return jitter; };
        EXPECT_EQ(cloudQueue().cloudVoiceRetryDelayNanoseconds(c.error, c.attempts), c.nanoseconds)
            << c.attempts << " " << c.jitter;
    }
}

TEST_F(CloudDictationTest, OneRetryIsScheduledAndTheEarliestTimeWins) {
    const Timestamp now = state->services.currentDate();
    // Three calls for the same owner: 20 s does not push back the 5 s already set, while 2 s moves
    // it forward.
    cloudQueue().schedulePendingCloudVoiceRetry(owner(), now + 5s);
    cloudQueue().schedulePendingCloudVoiceRetry(owner(), now + 20s);
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state), now + 5s);
    cloudQueue().schedulePendingCloudVoiceRetry(owner(), now + 2s);
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state), now + 2s);
    // One second would be the earliest of all, but it is for another owner, whose queue is not the
    // one in use.
    cloudQueue().schedulePendingCloudVoiceRetry(CloudVoiceOwnerScope::development("someone"),
                                                now + 1s);
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state), now + 2s)
        << "not the current owner";

    // It fires at its time and runs a recovery pass, which finds a stored result.
    PendingCloudVoiceJob job = queuedJob();
    // With a result stored, the pass can present the text without a request, so the pending list
    // shows the moment the retry fired.
    job.completedResult = PendingCloudVoiceResultSnapshot{.transcript = Text("later")};
    store().upsert(job, owner(), now);
    // 1.9 s is just short of the time set and the next 0.1 s reaches it, so the retry fires
    // neither early nor late.
    main.advanceBy(1900ms);
    settle();
    EXPECT_TRUE(state->pendingDictationResults.value().empty());
    main.advanceBy(100ms);
    settle();
    // The schedule is cleared when it fires, which leaves room for a new one below.
    EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryAt(*state));
    ASSERT_EQ(state->pendingDictationResults.value().size(), 1u);

    // Without a time: one second from now; a past time fires at once.
    cloudQueue().schedulePendingCloudVoiceRetry(owner(), std::nullopt);
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 1s);
    // Earlier than the one-second retry just set, so it takes its place and runs during the settle
    // without the clock moving.
    cloudQueue().schedulePendingCloudVoiceRetry(owner(), state->services.currentDate() - 10s);
    settle();
    EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryAt(*state));
}

TEST_F(CloudDictationTest, ARelaunchPresentsStoredResultsAgainWithoutAnyRequest) {
    PendingCloudVoiceJob job = queuedJob();
    // Both the stage and the result are stored, as a poll leaves them when the text still waits
    // for the user.
    job.stage = PendingCloudVoiceJobStage::completed;
    job.completedResult = PendingCloudVoiceResultSnapshot{.transcript = Text("kept words")};
    store().upsert(job, owner(), state->services.currentDate());

    // Twice, since presenting a result must not use it up: the second launch has to find what the
    // first one showed.
    for (int launch = 0; launch < 2; ++launch) {
        // A launch as far as the folder can tell: retries stopped, the object gone, its tasks
        // settled, then a new object over the same files.
        stopRetries();
        state.reset();
        settle();
        make();
        settle();
        prepareState();
        finish(*start(state->resumePendingCloudVoiceJobs()));
        ASSERT_EQ(state->pendingDictationResults.value().size(), 1u);
        EXPECT_EQ(state->pendingDictationResults.value()[0].displayText(), "kept words");
        EXPECT_EQ(state->lastDictationResult.value()->jobID, "job-12345678");
        // The ledger survives with the folder, so the count is 1 after the first launch and 2
        // after the second.
        EXPECT_EQ(countUsage("cloud_voice.resume.start"), launch + 1) << "the ledger is kept";
    }
    // A stored result is complete, so not even the job's status is asked for.
    EXPECT_TRUE(transport->exchanges().empty());
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());

    // Dismissed by the user: gone from the store for good.
    state->acknowledgePendingDictationResult("job-12345678");
    settle();
    // Only the user's dismissal removes the job, and from then on a launch has nothing to present.
    EXPECT_TRUE(storedJobs().empty());
}

TEST_F(CloudDictationTest, APassSendsEachJobInTurnWithTheLoopFreeBetweenThem) {
    // The date is fixed for the whole test, so the 20 s are measured from before the pass.
    const Timestamp now = state->services.currentDate();
    const PendingCloudVoiceJob first = staged();
    const PendingCloudVoiceJob second = staged();
    PendingCloudVoiceJob later = staged();
    later.nextRetryAt = now + 20s;
    store().upsert(later, owner(), now);
    PendingCloudVoiceJob hopeless = staged();
    // Neither audio nor a usable key is left, so no step could ever succeed.
    hopeless.audioFileName.reset();
    hopeless.objectKey = Text("   ");
    // The store keeps a job with a reference, however blank, for the planner to judge.
    store().upsert(hopeless, owner(), now);
    std::vector<DictationLoopState> shown;
    const Subscription watching = state->dictationState.observe(
        [&shown](const DictationLoopState& value) { shown.push_back(value); });

    // Three callers, one pass.
    const auto a = start(state->resumePendingCloudVoiceJobs());
    // Asked for while the first pass has not finished. The request counts below would be higher if
    // each call ran a pass of its own.
    const auto b = start(state->resumePendingCloudVoiceJobs());
    const auto c = start(state->resumePendingCloudVoiceJobs());
    finish(*a);
    finish(*b);
    finish(*c);

    // Two of the four jobs are sent: one waits for its time and one has nothing to send.
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(creates, 2);
    EXPECT_EQ(statusCalls, 2);
    // Held for each job's requests, and free between the two jobs.
    const auto uploading = DictationLoopState::processing(DictationProcessingStage::uploading);
    // Finds the start of each job's upload, then looks for an idle state between them. Without one
    // the user could not start a dictation until the whole queue was through.
    const auto firstUpload = std::ranges::find(shown, uploading);
    const auto secondUpload = std::find(std::next(firstUpload), shown.end(), uploading);
    ASSERT_NE(secondUpload, shown.end());
    EXPECT_NE(std::find(firstUpload, secondUpload, DictationLoopState::idle()), secondUpload);
    EXPECT_TRUE(inserted.empty()) << "a resumed job is never inserted";
    EXPECT_EQ(state->pendingDictationResults.value().size(), 2u);
    // Free again at the end, although one job is still waiting.
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    // The job that asked for a later try waits for it.
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state), now + 20s);
    const auto jobs = storedJobs();
    const auto find = [&jobs](const PendingCloudVoiceJob& job) {
        return std::ranges::find(jobs, job.clientRequestID, &PendingCloudVoiceJob::clientRequestID);
    };
    for (const PendingCloudVoiceJob* sent : {&first, &second}) {
        ASSERT_NE(find(*sent), jobs.end());
        // Finished but kept, as their texts are pending until the user takes or dismisses them.
        EXPECT_EQ(find(*sent)->stage, PendingCloudVoiceJobStage::completed);
    }
    ASSERT_NE(find(later), jobs.end());
    EXPECT_EQ(find(later)->stage, PendingCloudVoiceJobStage::prepared);
    // The pass drops a job that can never be sent, so it is not judged again each time.
    EXPECT_EQ(find(hopeless), jobs.end());
}

// The recovery asks about a job once a second; in each pause the loop is the user's, and a
// dictation started there goes first: the job is asked about again once it has ended.
TEST_F(CloudDictationTest, ADictationStartedBetweenTwoStatusRequestsGoesFirst) {
    const PendingCloudVoiceJob job = queuedJob();
    statusReplies = {jsonReply(200, statusBody("queued")),
                     jsonReply(200, statusBody("completed", "hello there"))};
    std::vector<DictationLoopState> inPauses;
    // Takes the place of the recorded pause, so this code runs exactly between two status
    // requests. It sees the loop idle and the queue not claiming to send anything, then starts a
    // recording.
    state->services.cloudVoicePollSleep = [this, &inPauses](std::uint64_t) {
        inPauses.push_back(state->dictationState.value());
        EXPECT_FALSE(cloudQueue().sendsEarlierDictation());
        // The user presses Dictate here.
        recorder->isRecording.set(true);
        return recordSleep(&pollSleeps, 0);
    };
    finish(*start(state->resumePendingCloudVoiceJobs()));
    // One pause only: after it the recovery finds the recorder busy and leaves without a second
    // request.
    EXPECT_EQ(inPauses, std::vector<DictationLoopState>{DictationLoopState::idle()});
    EXPECT_EQ(statusCalls, 1) << "no request while the user dictates";
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle())
        << "the recovery left the loop to the dictation";
    // A retry in two seconds stands in for the polling that was broken off.
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 2s);
    ASSERT_EQ(storedJobs().size(), 1u);
    // The job itself was not harmed: still stored and still without a result.
    EXPECT_FALSE(storedJobs()[0].completedResult);

    // The dictation ends; the retry asks again and keeps the text for Paste.
    recorder->isRecording.set(false);
    // Exactly the time of the scheduled retry, which now finds the recorder free and gets the
    // second answer.
    main.advanceBy(2s);
    settle();
    EXPECT_EQ(statusCalls, 2);
    ASSERT_EQ(state->pendingDictationResults.value().size(), 1u);
    EXPECT_EQ(state->pendingDictationResults.value()[0].displayText(), "hello there");
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
}

// Another copy of the program on the same folders holds the job's claim (a second claim within
// one process is refused exactly as another process's is).
TEST_F(CloudDictationTest, AJobAnotherCopyIsWorkingOnIsLeftToItAndTakenOverOnceItLetsGo) {
    const PendingCloudVoiceJob job = staged();
    {
        // Held until the end of the block, where the claim is released as the other copy would do
        // on finishing.
        const auto otherCopy = store().tryClaim(job.clientRequestID, owner());
        ASSERT_TRUE(otherCopy);
        finish(*start(state->resumePendingCloudVoiceJobs()));
        // The claim is asked for before any request, so the same recording is not sent twice.
        EXPECT_EQ(uploads, 0);
        EXPECT_EQ(creates, 0);
        // Nothing tells this copy when the other one is done, so it looks again after fifteen
        // seconds.
        EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
                  state->services.currentDate() + 15s);
    }
    // The scheduled retry falls due here as well. Together with the pass asked for below it must
    // still send the job only once.
    main.advanceBy(15s);
    finish(*start(state->resumePendingCloudVoiceJobs()));
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(creates, 1);
    // The pass let go of it: the next holder may take it.
    EXPECT_TRUE(store().tryClaim(job.clientRequestID, owner()));
}

TEST_F(CloudDictationTest, AQueueWithoutItsKeyRetriesAndACorruptQueueDoesNot) {
    const auto root = PendingCloudVoiceJobStore::defaultRootDirectory(paths);
    for (const bool missingKey : {true, false}) {
        SCOPED_TRACE(missingKey ? "missing key" : "corrupt");
        (void)staged();
        // Worked out while the state object exists, since owner() asks it.
        const std::filesystem::path registry = root / owner().id() / "registry.json";
        ASSERT_TRUE(std::filesystem::exists(registry));
        // The object is gone before the file is touched, so nothing it still had to write can undo
        // the damage done below.
        stopRetries();
        state.reset();
        settle();
        auto made = collaborators();
        // A store over the same folder whose key always fails. The file is whole, so only the
        // missing key stands in the way.
        if (missingKey) {
            made.pendingCloudVoiceJobStore = std::make_shared<PendingCloudVoiceJobStore>(
                root, RealFileSystem::shared(),
                []() -> Bytes { throw std::runtime_error("locked"); });
        } else {
            std::ofstream(registry, std::ios::trunc) << "not a registry";
        }
        state = MurlaAppState::make(made);
        settle();
        prepareState();
        finish(*start(state->resumePendingCloudVoiceJobs()));
        EXPECT_TRUE(hasActivity("cloud_voice.resume.registry_error"));
        // A locked key may be there in a moment, so that row retries after five seconds. A
        // registry that cannot be read stays that way, so the other row does not.
        EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state).has_value(),
                  missingKey);
        if (missingKey) {
            EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
                      state->services.currentDate() + 5s);
        }
        // Back to an ordinary state object for the next row, whose staging needs a working key.
        stopRetries();
        state.reset();
        settle();
        make();
        settle();
        prepareState();
    }
}

TEST_F(CloudDictationTest, WhileADictationRecordsAPassOnlySchedulesARetry) {
    PendingCloudVoiceJob job = queuedJob();
    // The pass must leave the recorder and the loop to the user, so it asks nothing and comes back
    // two seconds later.
    recorder->isRecording.set(true);
    finish(*start(state->resumePendingCloudVoiceJobs()));
    EXPECT_EQ(statusCalls, 0);
    EXPECT_EQ(test::Internals::scheduledPendingCloudVoiceRetryAt(*state),
              state->services.currentDate() + 2s);
    recorder->isRecording.set(false);
}

TEST_F(CloudDictationTest, PresentingAndTheQuotaFollowTheirRules) {
    DictationResult first;
    first.jobID = "a";
    first.transcript = "one";
    // Same job ID as the first with another transcript, which makes it an update and not a further
    // result.
    DictationResult again = first;
    again.transcript = "two";
    DictationResult other;
    other.jobID = "b";
    cloudQueue().presentDictationResult(first, true);
    cloudQueue().presentDictationResult(other, true);
    // Takes the place of the first entry: two remain, and the updated one is still at the front.
    cloudQueue().presentDictationResult(again, true);
    ASSERT_EQ(state->pendingDictationResults.value().size(), 2u);
    EXPECT_EQ(state->pendingDictationResults.value()[0], again);
    DictationResult shownOnly;
    shownOnly.jobID = "c";
    // With false the result is shown as the latest but does not join the list that waits for
    // Paste.
    cloudQueue().presentDictationResult(shownOnly, false);
    EXPECT_EQ(state->lastDictationResult.value(), shownOnly);
    EXPECT_EQ(state->pendingDictationResults.value().size(), 2u);

    state->cloudSession.set(std::nullopt);
    // Without a session document there is nowhere to put the number, and the update must not
    // create one.
    cloudQueue().updateCloudVoiceQuotaRemaining(30);
    EXPECT_FALSE(state->cloudSession.value());
    state->cloudSession.set(CloudSessionResponse{});
    // A service that reports less than nothing left counts as zero, so -5 becomes 0.
    cloudQueue().updateCloudVoiceQuotaRemaining(-5);
    EXPECT_EQ(state->cloudSession.value()->quotas.cloudVoiceSecondsRemaining, 0);
}

} // namespace
} // namespace murla
