// Who owns the pending cloud dictations: the owner of a session, the current owner, the frozen
// owner of a dictation, and what a change of owner erases.

#include "StateFixture.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/async/Sleep.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Pins down how an owner scope is derived from a session or a development user id, and what the
// queue keeps or erases when that owner changes. The first two tests call cloudVoiceOwnerScope on
// sessions from sessionWith, whose fixed token is the last fallback for the subject. The fixture
// tests call make() first, seed jobs, results and internal fields, and then drive the queue. A
// purge drops dictation results at once but stored jobs later, so the checks that jobs are gone
// come after settle().
CloudAuthSession sessionWith(std::optional<Text> userID, std::optional<Text> externalSubject,
                             std::optional<Text> sessionID, std::optional<Uuid> generation,
                             std::optional<Text> provider = Text("clerk")) {
    CloudAuthSession session;
    session.token = Text("token-abc");
    session.tokenType = Text("Bearer");
    session.userID = std::move(userID);
    session.externalSubject = std::move(externalSubject);
    session.sessionID = std::move(sessionID);
    session.generation = generation;
    session.provider = std::move(provider);
    return session;
}

TEST(CloudVoiceOwnerOfSession, TakesTheFirstNonBlankIdentityElseTheToken) {
    // Written with upper-case digits so that the generation row can see the subject come out in
    // lower case.
    const Uuid generation = *Uuid::parse("0F8A1C2E-1111-4222-8333-944455556666");
    struct Case {
        const char* name;
        CloudAuthSession session;
        std::string subject;
    };
    // The rows blank one more identity at a time and leave the lower-ranked ones filled, which
    // proves the order and not just the fallback. In the first row "ext", "s" and the generation
    // are all present, yet the subject is "user-1". A value of only spaces, tabs or newlines
    // counts as absent.
    const Case cases[] = {
        {"user id, trimmed", sessionWith(Text(" user-1\n"), Text("ext"), Text("s"), generation),
         "user-1"},
        {"blank user id: the external subject",
         sessionWith(Text("  "), Text(" ext-7 "), Text("s"), generation), "ext-7"},
        {"then the session id", sessionWith(std::nullopt, Text("\t"), Text("sess-3"), generation),
         "sess-3"},
        {"then the generation in lower case",
         sessionWith(std::nullopt, std::nullopt, Text(" "), generation),
         "0f8a1c2e-1111-4222-8333-944455556666"},
        {"all blank: the token", sessionWith(Text(""), Text(" "), std::nullopt, std::nullopt),
         "token-abc"},
    };
    for (const Case& c : cases) {
        // Whole scopes are compared, so the provider, "clerk" by default in sessionWith, has to
        // match along with the subject.
        EXPECT_EQ(cloudVoiceOwnerScope(c.session),
                  CloudVoiceOwnerScope::authenticated(std::string("clerk"), c.subject))
            << c.name;
    }
}

TEST(CloudVoiceOwnerOfSession, ProviderCaseAndBlanksDoNotMatterAndNoneIsUnknown) {
    // The user id stays the same in these calls, so a difference between two owners can come only
    // from the provider.
    const auto owner = [](std::optional<Text> provider) {
        return cloudVoiceOwnerScope(sessionWith(Text("user-1"), std::nullopt, std::nullopt,
                                                std::nullopt, std::move(provider)));
    };
    EXPECT_EQ(owner(Text("Clerk")), owner(Text("  clerk \n")));
    EXPECT_NE(owner(Text("clerk")), owner(Text("github")));
    // A missing provider and the literal name "unknown" give the same owner, so jobs stored under
    // one are found under the other.
    EXPECT_EQ(owner(std::nullopt), owner(Text("unknown")));
    // The id has a fixed length of 64 characters, the form the job store insists on in the failed
    // purge test below.
    EXPECT_EQ(owner(Text("clerk")).id().size(), 64U);
}

// Takes the place of a scheduled retry that is still waiting. With an hour to sleep, finding it
// done right after a change of owner points to a cancelled task, not to one that ran out.
Task<void> sleepAnHour() {
    co_await sleepFor(1h);
}

// Test bodies derive from this class, so protected inheritance still gives them make(), clock,
// main and recorder from the fixture.
class CloudOwnerTest : public ::testing::Test, protected StateFixture {
protected:
    // A job that the store keeps when it loads the owner's queue.
    void stageJob(const CloudVoiceOwnerScope& owner) {
        PendingCloudVoiceJob job;
        job.ownerScopeID = owner.id();
        // Random ids keep two staged jobs apart even though both carry the cloud job id "job-1".
        job.clientRequestID = Uuid::random().lowercaseString();
        job.sessionID = Uuid::random();
        job.createdAt = clock.now();
        // The expiry is counted from the fixture's clock, the same clock that storedJobs passes to
        // load, so the job is still valid when it is counted.
        job.expiresAt = clock.now() + 24h;
        job.apiBaseURL = "https://api.example.test";
        job.cloudJobID = Text("job-1");
        test::Internals::pendingCloudVoiceJobStore(*state)->upsert(PendingCloudVoiceJob::make(job),
                                                                   owner, clock.now());
    }
    std::size_t storedJobs(const CloudVoiceOwnerScope& owner) {
        return test::Internals::pendingCloudVoiceJobStore(*state)->load(owner, clock.now()).size();
    }
    // Passing std::nullopt as the owner makes a result that belongs to nobody, which a purge of
    // some owner has to leave alone.
    static DictationResult resultOf(std::string jobID, std::optional<std::string> owner) {
        DictationResult result;
        result.jobID = std::move(jobID);
        result.processingRoute = ProcessingMode::cloud;
        result.ownerScopeID = std::move(owner);
        return result;
    }
};

TEST_F(CloudOwnerTest, CurrentOwnerFollowsTheSessionElseTheDevelopmentUser) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    EXPECT_EQ(queue.currentCloudVoiceOwnerScope(), std::nullopt);
    appState.devUnsafeUserID.set(" \n\t ");
    EXPECT_EQ(queue.currentCloudVoiceOwnerScope(), std::nullopt) << "a blank development id";
    // The surrounding spaces are trimmed before the scope is built: "  dev-ada " yields the owner
    // of "dev-ada".
    appState.devUnsafeUserID.set("  dev-ada ");
    EXPECT_EQ(queue.currentCloudVoiceOwnerScope(), CloudVoiceOwnerScope::development("dev-ada"));
    const CloudAuthSession session =
        sessionWith(Text("user-1"), std::nullopt, std::nullopt, std::nullopt);
    // The development id is still set at this point, so the match below shows that a session takes
    // precedence over it.
    appState.cloudAuthSession.set(session);
    EXPECT_EQ(queue.currentCloudVoiceOwnerScope(), cloudVoiceOwnerScope(session));
}

TEST_F(CloudOwnerTest, RequiredOwnerIsTheFrozenOneWhileItIsStillCurrent) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    appState.devUnsafeUserID.set("dev-ada");
    DictationSessionSettingsSnapshot settings;
    settings.route = ProcessingMode::cloud;
    // The owner frozen into the settings is compared with the current owner on each call below;
    // the two must agree for the call to return.
    settings.ownerScope = CloudVoiceOwnerScope::development("dev-ada");
    EXPECT_EQ(queue.requiredCloudVoiceOwnerScope(settings), *settings.ownerScope);

    const std::string changed =
        "The cloud account changed during dictation. The recording was not uploaded.";
    appState.devUnsafeUserID.set("dev-bob");
    // The exception is caught by hand because its user message is checked too, and ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        queue.requiredCloudVoiceOwnerScope(settings);
        ADD_FAILURE() << "another owner was accepted";
    } catch (const MurlaAppError& error) {
        EXPECT_EQ(error.userMessage(), changed);
    }
    // Restores the matching current owner first, so the exception below can come only from the
    // missing frozen owner.
    appState.devUnsafeUserID.set("dev-ada");
    settings.ownerScope.reset();
    EXPECT_THROW(queue.requiredCloudVoiceOwnerScope(settings), MurlaAppError);
}

TEST_F(CloudOwnerTest, ReconcilingToTheSameOwnerPurgesNothing) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    const CloudVoiceOwnerScope ada = CloudVoiceOwnerScope::development("dev-ada");
    // The active scope is seeded directly, because reconciling measures the requested owner
    // against it.
    test::Internals::activePendingCloudVoiceOwnerScope(appState) = ada;
    stageJob(ada);
    appState.pendingDictationResults.set({resultOf("job-1", ada.id())});
    // Passes a new scope object rebuilt from the id string, so being the same owner must depend on
    // the value and not on the object.
    queue.reconcilePendingCloudVoiceOwnerScope(CloudVoiceOwnerScope(ada.id()));
    EXPECT_EQ(storedJobs(ada), 1U);
    // A purge drops results before it returns, so this one still being here shows that none was
    // started.
    EXPECT_EQ(appState.pendingDictationResults.value().size(), 1U);
    EXPECT_EQ(test::Internals::activePendingCloudVoiceOwnerScope(appState), ada);
}

TEST_F(CloudOwnerTest, AnotherOwnerErasesThePreviousOwnersQueueResultsAndWork) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    const CloudVoiceOwnerScope ada = CloudVoiceOwnerScope::development("dev-ada");
    const CloudVoiceOwnerScope bob = CloudVoiceOwnerScope::development("dev-bob");
    test::Internals::activePendingCloudVoiceOwnerScope(appState) = ada;
    stageJob(ada);
    stageJob(bob);
    // The results of the two owners are interleaved, with an ownerless one between them, to show
    // that filtering keeps the order: a-1, b-1, none, a-2 becomes b-1, none.
    appState.pendingDictationResults.set({resultOf("a-1", ada.id()), resultOf("b-1", bob.id()),
                                          resultOf("none", std::nullopt),
                                          resultOf("a-2", ada.id())});
    appState.lastDictationResult.set(resultOf("a-2", ada.id()));
    // The task, its due time and its scope together describe one scheduled retry, and the purge
    // has to empty all three.
    test::Internals::pendingCloudVoiceRetryTask(appState) = spawn(main, sleepAnHour());
    test::Internals::scheduledPendingCloudVoiceRetryAt(appState) = clock.now() + 1h;
    test::Internals::scheduledPendingCloudVoiceRetryScope(appState) = ada;
    // Copies the handle, because the field is emptied by the purge and the test still has to ask
    // whether the task ended.
    const TaskHandle<void> retry = *test::Internals::pendingCloudVoiceRetryTask(appState);
    // Lets the sleeper reach its wait, so that the purge meets a suspended task and not one that
    // has yet to start.
    main.runUntilIdle();

    queue.reconcilePendingCloudVoiceOwnerScope(bob);
    EXPECT_EQ(storedJobs(ada), 1U) << "the queue goes off the main thread";
    settle();
    EXPECT_EQ(storedJobs(ada), 0U);
    EXPECT_EQ(storedJobs(bob), 1U);
    std::vector<std::string> left;
    for (const DictationResult& result : appState.pendingDictationResults.value()) {
        left.push_back(result.jobID);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"b-1", "none"}));
    EXPECT_EQ(appState.lastDictationResult.value(), resultOf("b-1", bob.id()))
        << "the shown result of the purged owner gives way to the next remaining one";
    EXPECT_TRUE(retry.isDone());
    EXPECT_FALSE(test::Internals::pendingCloudVoiceRetryTask(appState));
    EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryAt(appState));
    EXPECT_FALSE(test::Internals::scheduledPendingCloudVoiceRetryScope(appState));
    EXPECT_EQ(test::Internals::activePendingCloudVoiceOwnerScope(appState), bob);
}

TEST_F(CloudOwnerTest, SigningOutPurgesThePreviousOwnerAndLeavesNone) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    const CloudVoiceOwnerScope ada = CloudVoiceOwnerScope::development("dev-ada");
    test::Internals::activePendingCloudVoiceOwnerScope(appState) = ada;
    stageJob(ada);
    appState.lastDictationResult.set(resultOf("a-1", ada.id()));
    appState.pendingDictationResults.set({resultOf("a-1", ada.id())});
    queue.reconcilePendingCloudVoiceOwnerScope(std::nullopt);
    settle();
    EXPECT_EQ(storedJobs(ada), 0U);
    // No result remains to take the place of the purged one, so the shown result becomes empty.
    EXPECT_FALSE(appState.lastDictationResult.value());
    EXPECT_TRUE(appState.pendingDictationResults.value().empty());
    EXPECT_FALSE(test::Internals::activePendingCloudVoiceOwnerScope(appState));
}

TEST_F(CloudOwnerTest, AFailedPurgeIsRecordedByClassAndStillDropsTheResults) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    // The store refuses an id that is not 64 hexadecimal digits.
    const CloudVoiceOwnerScope broken("ABCDEFGH-not-an-owner");
    appState.pendingDictationResults.set({resultOf("x-1", broken.id())});
    const TaskHandle<bool> purge = queue.purgePendingCloudVoiceScope(broken);
    // Checked before settle(): the results go as part of the call and do not wait for the store,
    // whose failure therefore cannot keep them.
    EXPECT_TRUE(appState.pendingDictationResults.value().empty());
    settle();
    ASSERT_TRUE(purge.isDone());
    // The store's error ends the task with false and does not escape as an exception.
    EXPECT_FALSE(purge.result());
    ASSERT_FALSE(appState.telemetryEvents.value().empty());
    const TelemetryEvent& entry = appState.telemetryEvents.value().front();
    EXPECT_EQ(entry.kind, "cloud_voice.pending_scope.purge_error");
    // The event carries only the first eight characters of the scope id, "ABCDEFGH", and the class
    // of the error in place of its message.
    EXPECT_EQ(entry.summary, "scope=ABCDEFGH, error_class=PendingCloudVoiceJobStoreError");
    EXPECT_FALSE(entry.contentLeftDevice);
}

TEST_F(CloudOwnerTest, EndingTheForegroundOperationIdlesOnlyAFreeLoop) {
    MurlaAppState& appState = make();
    CloudVoiceQueue& queue = test::Internals::cloudVoiceQueue(appState);
    const Uuid pass = Uuid::random();
    test::Internals::pendingCloudVoiceForegroundOperationID(appState) = pass;
    appState.dictationState.set(
        DictationLoopState::processing(DictationProcessingStage::uploading));
    // An id that does not match the running pass must change nothing, or a late finisher could end
    // the pass that replaced it.
    queue.finishPendingCloudVoiceForegroundOperation(Uuid::random());
    EXPECT_EQ(test::Internals::pendingCloudVoiceForegroundOperationID(appState), pass)
        << "another pass's id";

    recorder->isRecording.set(true);
    // The matching id is released even while recording, but the loop state is left alone because
    // the recorder still needs it.
    queue.finishPendingCloudVoiceForegroundOperation(pass);
    EXPECT_FALSE(test::Internals::pendingCloudVoiceForegroundOperationID(appState));
    EXPECT_FALSE(appState.dictationState.value().isIdle()) << "the recorder runs";

    recorder->isRecording.set(false);
    // The id was cleared by the previous finish, so it is set again to give the cancel a pass to
    // end. With the recorder stopped, cancelling also idles the loop.
    test::Internals::pendingCloudVoiceForegroundOperationID(appState) = pass;
    queue.cancelPendingCloudVoiceOperations();
    EXPECT_TRUE(appState.dictationState.value().isIdle());
    EXPECT_FALSE(test::Internals::pendingCloudVoiceForegroundOperationID(appState));
}

} // namespace
} // namespace murla
