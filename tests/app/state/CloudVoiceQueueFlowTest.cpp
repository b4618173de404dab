// The cloud dictation queue on its own, built from its ports with plain published values, the real
// encrypted pending queue in a temporary folder, a stand-in of the dictation API and sibling calls
// the test records: a take handed over, staged, made a job and polled to its text; a poll whose
// owner changed while it waited drops the result; the recovery pass over a stored job.

#include "app/state/flows/CloudVoiceQueue.hpp"

#include "base/FileSystem.hpp"
#include "base/Json.hpp"
#include "core/wire/CloudVoiceJobRecords.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "platform/fake/FakeWorkspace.hpp"
#include "support/TempDir.hpp"
#include "support/state/TestFlowContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

// Drives the queue through one harness per case: its published values, executors, store and
// counters are what the queue's ports read, change or report to, and what the checks look at
// afterwards. A task is spawned on the main executor and both executors are drained by hand, with
// sleeps that end at once, so no test waits on real time. Requests reach a small router that
// answers by path and counts calls, while scripted status answers decide how often the queue
// polls. Two one-shot hooks change the account at a chosen moment, between two polls or during the
// last one.
constexpr std::string_view kQueueAPI = "https://api.example.test";
// Differs from the token-ada of the published session, so a request that took its token from the
// session instead of from the authenticatedRequest port would fail the header check in route().
constexpr const char* kSessionBearer = "bearer-of-the-session";

// Token and user ID both derive from the name, so "ada" and "grace" give two sessions that differ
// in both.
CloudAuthSession queueOwnerSession(const char* user) {
    CloudAuthSession session;
    session.token = Text(std::string("token-") + user);
    session.tokenType = Text("Bearer");
    session.userID = Text(user);
    session.provider = Text("clerk");
    return session;
}

HttpReply queueReply(int status, const std::string& body) {
    return HttpReply{toBytes(body), HttpResponse{status, {}}};
}

// The text is filled in even for a job that is still "processing", so the status alone has to
// decide whether it is applied. Transcript and result text are the same words, which means the
// checks cannot tell which of the two was delivered.
std::string queueStatusBody(const std::string& status, const std::string& transcript) {
    CloudVoiceJobStatusResponse answer;
    answer.jobID = Text("job-12345678");
    answer.status = Text(status);
    answer.transcript = Text(transcript);
    answer.resultText = Text(transcript);
    answer.provider = Text("murla");
    answer.model = Text("voice-1");
    return toJson(answer).dump();
}

// The hook is taken by value, so the coroutine frame owns it while it runs. An empty function ends
// the pause with no side effect, which is what retrySleep relies on when it passes nullptr.
Task<void> pauseRunning(std::function<void()> during) {
    if (during) {
        during();
    }
    co_return;
}

// The list is reached through a pointer and has to outlive the task, while the text is kept in the
// coroutine frame. The outcome is a confirmed insertion, after which the first test expects the
// job to be gone from the store.
Task<DictationInsertionOutcome> recordInsertion(std::vector<std::string>* inserted,
                                                std::string text) {
    inserted->push_back(std::move(text));
    co_return DictationInsertionOutcome::confirmed();
}

struct QueueHarness {
    // Runs after the queue member is already built, so the queue is made with nobody signed in and
    // an empty API URL and has to pick both up from the published values later. The fallback
    // captures this, so a harness must stay where it was constructed.
    QueueHarness() {
        authSession.set(queueOwnerSession("ada"));
        apiBaseURL.set(std::string(kQueueAPI));
        transport->setFallback([this](const HttpRequest& request) { return route(request); });
    }
    // Cancels first and then drains, so that tasks still under way can finish while the members
    // they refer to exist. Without the drain they would be left over for the destruction of the
    // executors.
    ~QueueHarness() {
        queue->cancelPendingCloudVoiceOperations();
        settle();
    }

    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    FakeWorkspace workspace;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    // The key provider returns the same 32 bytes on each call, so a later load can read what an
    // earlier upsert encrypted.
    std::shared_ptr<PendingCloudVoiceJobStore> store = std::make_shared<PendingCloudVoiceJobStore>(
        dir / "pending", RealFileSystem::shared(), [] { return Bytes(32, 7); });
    // The queue has no port for this value. During a task it moves only through reportTakeProgress
    // below, which makes it a record of what the queue reported.
    Published<DictationLoopState> dictationState{DictationLoopState::idle()};
    Published<std::optional<DictationResult>> lastResult{std::nullopt};
    Published<std::vector<DictationResult>> pendingResults;
    Published<std::optional<PendingUndo>> pendingUndo{std::nullopt};
    Published<std::vector<TelemetryEvent>> activity;
    // Starts with a default session instead of none, so the usage in the create reply has a
    // document to land in.
    Published<std::optional<CloudSessionResponse>> document{CloudSessionResponse{}};
    Published<std::optional<VoiceSessionMetadata>> lastVoiceSession{std::nullopt};
    Published<std::optional<CloudAuthSession>> authSession{std::nullopt};
    Published<std::string> devUser{std::string()};
    Published<std::string> apiBaseURL{std::string()};
    // Raising this without touching authSession stands for a new sign-in to the same account: the
    // owner scope stays equal and only the generation tells the two apart.
    std::uint64_t generation = 1;
    // Answers hasActiveDictationSession and also keeps the end of a recovery request from setting
    // the state to idle.
    bool dictating = false;
    bool inserterInstalled = true;
    // Runs during the next pause between two status requests, once.
    std::function<void()> duringPollPause;
    // Runs while the status request that gets the job's end is on its way, once.
    std::function<void()> duringFinalAnswer;

    std::vector<std::string> statuses;
    std::vector<std::string> usageKinds;
    std::vector<std::string> inserted;
    // Paths are only noted here; the files themselves stay on disk until the temporary folder
    // goes.
    std::vector<std::filesystem::path> removedFiles;
    int authenticatedRequests = 0;
    int uploads = 0;
    int creates = 0;
    int statusCalls = 0;
    // One entry is taken from the front per status request. Once it is empty, further requests are
    // answered "completed", so a test that sets nothing gets its text on the first poll.
    std::deque<std::string> statusAnswers;

    FlowContext context() {
        FlowContext context = test::flowContext(main, blocking, clock, transport);
        context.showStatus = [this](const std::string& message) { statuses.push_back(message); };
        context.recordUsage = [this](const UsageLedgerEvent& event) {
            usageKinds.push_back(event.kind);
        };
        return context;
    }

    // Members are built in declaration order and destroyed in reverse. The queue calls context()
    // and is given the store, executors and published values as it is built, so it has to stay
    // below them, and it is the first to go.
    std::shared_ptr<CloudVoiceQueue> queue = CloudVoiceQueue::make(CloudVoiceQueue::Ports{
        .context = context(),
        .store = store,
        .lastDictationResult = lastResult,
        .pendingDictationResults = pendingResults,
        .pendingUndo = pendingUndo,
        .telemetryEvents = activity,
        .sessionDocument = document,
        .lastVoiceSession = lastVoiceSession,
        .authSession = authSession,
        .devUnsafeUserID = devUser,
        .apiBaseURL = apiBaseURL,
        .workspace = workspace,
        .retryJitter = [] { return 0.5; },
        .retrySleep = [](std::uint64_t) { return pauseRunning(nullptr); },
        .pollSleep =
            [this](std::uint64_t) {
                // The hook is moved out and the slot cleared by hand, because a moved-from
                // std::function has no specified content. A second pause then finds nothing to
                // run.
                std::function<void()> during = std::move(duringPollPause);
                duringPollPause = nullptr;
                return pauseRunning(std::move(during));
            },
        .dictationInserter = [this]() -> CloudVoiceQueue::DictationInserter {
            // Asked at the time of the call, so a test can switch the inserter off after the queue
            // was built. A null inserter is the case in which the text is held for Paste.
            if (!inserterInstalled) {
                return nullptr;
            }
            return [this](DictationInsertionTarget, std::string text) {
                return recordInsertion(&inserted, std::move(text));
            };
        },
        .authGeneration = [this] { return generation; },
        .authenticatedRequest =
            [this](CloudVoiceQueue::AuthenticatedAttempt attempt) {
                // Counts each request that goes through the session's path, whatever its kind, and
                // hands the attempt the bearer that route() expects.
                ++authenticatedRequests;
                return attempt(kSessionBearer);
            },
        .reportTakeProgress =
            [this](const std::optional<Uuid>& sessionID, const TakeProgress& progress) {
                // The step is applied before the release, so a report that carries both ends in
                // idle.
                if (progress.step) {
                    dictationState.set(DictationLoopState::processing(*progress.step));
                }
                // A finished route always frees the state. A finished recovery request frees it
                // only while no dictation runs, since otherwise it would overwrite the state of
                // the dictation in progress.
                if (progress.release == TakeProgress::Release::routeEnded ||
                    (progress.release == TakeProgress::Release::recoveryRequestEnded &&
                     !dictating)) {
                    dictationState.set(DictationLoopState::idle());
                }
                // Only reports that name a session and change the record touch it. The record is
                // read, changed and published again as a whole, starting from an empty one if none
                // was there.
                if (sessionID && progress.movesRecord()) {
                    VoiceSessionMetadata record =
                        lastVoiceSession.value().value_or(VoiceSessionMetadata{});
                    applyTakeProgress(record, progress);
                    lastVoiceSession.set(record);
                }
            },
        .removeRecordingFile =
            [this](const std::filesystem::path& path) { removedFiles.push_back(path); },
        .hasActiveDictationSession = [this] { return dictating; }});

    // The stand-in API; every call must carry the bearer the session's path handed over.
    HttpReply route(const HttpRequest& request) {
        // EXPECT is used because ASSERT needs a function that returns void, and the reply still
        // has to be given.
        EXPECT_EQ(request.headers.value("Authorization"), std::string("Bearer ") + kSessionBearer);
        const std::string path = request.url.substr(kQueueAPI.size());
        // Has to come before the prefix test further down: the upload path also starts with
        // "/v1/transcribe/" and would be counted as a status request there.
        if (path == "/v1/transcribe/upload") {
            ++uploads;
            return queueReply(
                200, R"({"object_key":"obj-1","byte_size":10,"content_type":"audio/wav"})");
        }
        if (path == "/v1/transcribe") {
            ++creates;
            return queueReply(200, R"({"job_id":"job-12345678","status":"queued",)"
                                   R"("upload":{"mode":"object"},)"
                                   R"("usage":{"cloud_voice_seconds_used":2,)"
                                   R"("cloud_voice_seconds_remaining":58}})");
        }
        if (path.starts_with("/v1/transcribe/")) {
            ++statusCalls;
            std::string answer = "completed";
            if (!statusAnswers.empty()) {
                answer = statusAnswers.front();
                statusAnswers.pop_front();
            }
            // The change happens after the request was sent and before its reply is returned. The
            // hook is cleared before it is called, so it cannot run twice.
            if (answer == "completed" && duringFinalAnswer) {
                std::exchange(duringFinalAnswer, nullptr)();
            }
            return queueReply(200, queueStatusBody(answer, "hello there"));
        }
        return queueReply(404, "{}");
    }

    // Both executors run in each round, since work on one may queue work on the other. It stops at
    // the first round with nothing to do; the cap of 1000 rounds ends a task that never comes to
    // rest, which run() then reports as not done.
    void settle() {
        for (int round = 0; round < 1000; ++round) {
            if (main.runUntilIdle() + blocking.runUntilIdle() == 0) {
                return;
            }
        }
    }
    template <class T> void run(Task<T> task) {
        const TaskHandle<T> handle = spawn(main, std::move(task));
        settle();
        ASSERT_TRUE(handle.isDone());
        (void)handle.result();
    }

    // Needs a signed-in account, because the optional is read without a check. After a sign-out,
    // load from the store with a scope saved earlier.
    CloudVoiceOwnerScope owner() { return *queue->currentCloudVoiceOwnerScope(); }
    std::vector<PendingCloudVoiceJob> storedJobs() { return store->load(owner(), clock.now()); }

    // Publishes the take's record as the last voice session too, so progress reports have a record
    // to move. The path is fixed, so a second take in the same harness overwrites the first.
    RecordedAudioFile take() {
        RecordedAudioFile file;
        file.path = dir / "take.wav";
        std::ofstream(file.path) << "RRRR";
        file.durationSeconds = 2;
        file.byteSize = 4;
        file.metadata.sessionID = Uuid::random();
        file.metadata.durationSeconds = 2;
        VoiceSessionMetadata record = file.metadata;
        lastVoiceSession.set(record);
        return file;
    }
    // Takes owner scope and generation as they are at the call, so build it before changing the
    // account.
    DictationRecordingConfiguration configuration() {
        DictationRecordingConfiguration made;
        made.id = Uuid::random();
        made.settings.route = ProcessingMode::cloud;
        made.settings.postProcessingMode = DictationPostProcessingMode::fix;
        made.settings.apiBaseURL = std::string(kQueueAPI);
        made.settings.ownerScope = queue->currentCloudVoiceOwnerScope();
        made.cloudAuthGeneration = generation;
        DictationInsertionTarget target;
        target.app = RunningApplication{4242, "org.example.Editor", "Editor", {}};
        target.appName = "Editor";
        made.insertionTarget = target;
        return made;
    }
    // A job staged for the current owner, made a cloud job when `queued`.
    PendingCloudVoiceJob stored(bool queued) {
        // Staging goes through the queue itself, so the stored job has the form the real path
        // gives it.
        const RecordedAudioFile recording = take();
        const TaskHandle<PendingCloudVoiceJob> handle =
            spawn(main, queue->preparePendingCloudVoiceJob(recording, configuration()));
        settle();
        PendingCloudVoiceJob job = handle.result();
        // Writes the state after a successful create straight into the store. No request is sent
        // for it, so the counters still stand at zero when the test begins; the IDs match those
        // route() answers with.
        if (queued) {
            job.objectKey = Text("obj-1");
            job.cloudJobID = Text("job-12345678");
            job.stage = PendingCloudVoiceJobStage::queued;
            store->upsert(job, owner(), clock.now());
        }
        return job;
    }
};

TEST(CloudVoiceQueueFlowTest, AHandedOverTakeIsStagedQueuedAndPolledToItsText) {
    const struct {
        const char* name;
        bool inserterInstalled;
        std::vector<std::string> inserted;
        // The job stays stored, with its result, while the text waits for Paste.
        bool kept;
        std::string lastStatus;
    } cases[] = {
        {"inserted where the dictation started",
         true,
         {"hello there"},
         false,
         "Dictation inserted in Editor. Undo may be available there."},
        {"held for Paste without an inserter",
         false,
         {},
         true,
         "Cloud dictation is ready. Use Paste or Copy from Murla."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueHarness h;
        h.inserterInstalled = c.inserterInstalled;
        h.statusAnswers = {"processing", "completed"};
        const RecordedAudioFile take = h.take();

        h.run(h.queue->handOverCloudDictation(take, h.configuration(), false));

        EXPECT_EQ(h.uploads, 1);
        EXPECT_EQ(h.creates, 1);
        EXPECT_EQ(h.statusCalls, 2);
        // One upload, one create and two status requests make four, so each request to the service
        // went through the session's path.
        EXPECT_EQ(h.authenticatedRequests, 4);
        EXPECT_EQ(h.inserted, c.inserted);
        EXPECT_EQ(h.dictationState.value(), DictationLoopState::idle());
        // The recording is removed in both cases, also when the job stays stored.
        EXPECT_EQ(h.removedFiles, std::vector<std::filesystem::path>{take.path});
        ASSERT_TRUE(h.lastVoiceSession.value());
        EXPECT_EQ(h.lastVoiceSession.value()->status, VoiceSessionStatus::completed);
        EXPECT_EQ(h.lastVoiceSession.value()->cloudJobID, Text("job-12345678"));
        // The 58 comes from the usage in the create reply, not from a status answer.
        EXPECT_EQ(h.document.value()->quotas.cloudVoiceSecondsRemaining, 58);
        ASSERT_TRUE(h.lastResult.value());
        EXPECT_EQ(h.lastResult.value()->displayText(), "hello there");
        // Other usage kinds may appear; these two must be there exactly once, so neither the two
        // polls nor the delivery count twice.
        EXPECT_TRUE(std::ranges::count(h.usageKinds, "cloud_voice.job.create") == 1);
        EXPECT_TRUE(std::ranges::count(h.usageKinds, "cloud_voice.apply") == 1);
        ASSERT_FALSE(h.statuses.empty());
        EXPECT_EQ(h.statuses.back(), c.lastStatus);
        const std::vector<PendingCloudVoiceJob> jobs = h.storedJobs();
        if (c.kept) {
            ASSERT_EQ(jobs.size(), 1U);
            EXPECT_EQ(jobs.front().stage, PendingCloudVoiceJobStage::completed);
            ASSERT_EQ(h.pendingResults.value().size(), 1U);
            EXPECT_EQ(h.pendingResults.value().front().displayText(), "hello there");
        } else {
            EXPECT_TRUE(jobs.empty());
            EXPECT_TRUE(h.pendingResults.value().empty());
        }
    }
}

TEST(CloudVoiceQueueFlowTest, APollWhoseOwnerChangedMeanwhileDropsTheResult) {
    using Change = void (*)(QueueHarness&);
    // The middle change leaves the owner scope equal, so a check of the scope alone would let the
    // result through.
    const struct {
        const char* name;
        Change change;
    } changes[] = {
        {"another account signed in",
         [](QueueHarness& h) { h.authSession.set(queueOwnerSession("grace")); }},
        {"the same account signed in again", [](QueueHarness& h) { ++h.generation; }},
        {"signed out", [](QueueHarness& h) { h.authSession.set(std::nullopt); }},
    };
    for (const auto& c : changes) {
        // Between two status requests the next one is not sent; during the last one its answer
        // arrives and goes nowhere.
        for (const bool duringRequest : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (duringRequest ? ", during the request" : ", between two requests"));
            QueueHarness h;
            const PendingCloudVoiceJob job = h.stored(true);
            // Saved before the change, since afterwards the current owner is someone else or
            // nobody and the job could not be found through it.
            const CloudVoiceOwnerScope ada = h.owner();
            // The hook is placed either in the pause after "processing" or in the request answered
            // "completed".
            h.statusAnswers = {"processing", "completed"};
            (duringRequest ? h.duringFinalAnswer : h.duringPollPause) = [&h, &c] { c.change(h); };

            CloudVoiceJobPoll poll;
            poll.jobID = "job-12345678";
            poll.sessionID = job.sessionID;
            poll.processingStartedAt = h.clock.now();
            poll.targetAppName = "Editor";
            poll.postProcessingMode = DictationPostProcessingMode::fix;
            poll.insertionTarget = h.configuration().insertionTarget;
            poll.pendingJob = job;
            // Fixed at 1 before the hook runs; the second change raises the harness to 2, and the
            // poll no longer matches.
            poll.authGeneration = h.generation;
            h.run(h.queue->pollAndApplyCloudVoiceJob(poll));

            // In the pause case the first request was answered "processing" and the second is
            // never sent, which leaves one. In the other case the second is already out when the
            // account changes, which makes two.
            EXPECT_EQ(h.statusCalls, duringRequest ? 2 : 1);
            EXPECT_TRUE(h.inserted.empty());
            EXPECT_FALSE(h.lastResult.value());
            EXPECT_TRUE(h.pendingResults.value().empty());
            const std::vector<PendingCloudVoiceJob> kept = h.store->load(ada, h.clock.now());
            ASSERT_EQ(kept.size(), 1U);
            EXPECT_NE(kept.front().stage, PendingCloudVoiceJobStage::completed);
            EXPECT_FALSE(kept.front().completedResult);
        }
    }
}

TEST(CloudVoiceQueueFlowTest, TheRecoveryPassTakesAStoredJobToAResultHeldForPaste) {
    // No status answers are scripted, so a job that is polled completes on its first request. A
    // take never sent needs an upload and a create before that.
    const struct {
        const char* name;
        bool queued;
        bool dictating;
        int uploads;
        int creates;
        int statusCalls;
        bool delivered;
    } cases[] = {
        {"a job the service has", true, false, 0, 0, 1, true},
        {"a take never sent", false, false, 1, 1, 1, true},
        {"not while a dictation runs", true, true, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueHarness h;
        const PendingCloudVoiceJob job = h.stored(c.queued);
        h.dictating = c.dictating;
        // Clears whatever staging reported, so the idle check after the pass speaks of the pass
        // alone.
        h.dictationState.set(DictationLoopState::idle());

        // The inserter stays installed here, so an empty insertion list shows that the pass held
        // the text back although it could have inserted it.
        h.run(h.queue->resumePendingCloudVoiceJobs());

        EXPECT_EQ(h.uploads, c.uploads);
        EXPECT_EQ(h.creates, c.creates);
        EXPECT_EQ(h.statusCalls, c.statusCalls);
        // A result found after a relaunch is never inserted on its own.
        EXPECT_TRUE(h.inserted.empty());
        EXPECT_EQ(h.dictationState.value(), DictationLoopState::idle());
        const std::vector<PendingCloudVoiceJob> jobs = h.storedJobs();
        ASSERT_EQ(jobs.size(), 1U);
        // The same request ID shows that the pass moved the stored job on instead of replacing it
        // with a new one.
        EXPECT_EQ(jobs.front().clientRequestID, job.clientRequestID);
        if (c.delivered) {
            EXPECT_EQ(jobs.front().stage, PendingCloudVoiceJobStage::completed);
            ASSERT_EQ(h.pendingResults.value().size(), 1U);
            EXPECT_EQ(h.pendingResults.value().front().displayText(), "hello there");
            EXPECT_EQ(h.pendingResults.value().front().pendingClientRequestID, job.clientRequestID);
            EXPECT_EQ(h.statuses.back(), "Cloud dictation is ready. Use Paste or Copy from Murla.");
        } else {
            EXPECT_NE(jobs.front().stage, PendingCloudVoiceJobStage::completed);
            EXPECT_TRUE(h.pendingResults.value().empty());
        }
    }
}

} // namespace
} // namespace murla
