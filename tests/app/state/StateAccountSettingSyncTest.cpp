/*
 * Drives the syncing of the dictation mode between an app state and an account server, against a
 * scripted transport and an executor whose time is advanced by hand. The tests build the state
 * through the fixture, queue the replies they need, then set the mode or call refresh() and
 * settle. Results are read from the recorded PUT bodies, the sync bookkeeping behind
 * test::accountSync and the settings cache kept per owner. Replies are queued before the request
 * that consumes them and are used up in that order, so a script mirrors the expected exchange.
 */
#include "StateFixture.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using SyncMode = DictationPostProcessingMode;

// The user id is the identity here, since no email is given. cachedForAccount() dereferences the
// owner scope derived from it without a check. Every call gives equal values, so the scope
// computed later matches that of the installed session.
CloudAuthSession syncSession() {
    return CloudAuthSession{.token = "bearer",
                            .tokenType = "Bearer",
                            .userID = Text("user-1"),
                            .generation = Uuid::parse("55555555-5555-4555-8555-555555555555"),
                            .issuedAt = Timestamp(std::chrono::seconds(1'800'000'000)) - 1h};
}

// The mode goes in unescaped, so it has to be a plain wire name. For (7, "pure") the body is
// {"settings":{"revision":7,"dictation":{"post_processing_mode":"pure"}}}.
std::string settingsReply(std::int64_t revision, const char* mode) {
    return R"({"settings":{"revision":)" + std::to_string(revision) +
           R"(,"dictation":{"post_processing_mode":")" + mode + R"("}}})";
}

class StateAccountSettingSyncTest : public ::testing::Test {
protected:
    MurlaAppState& make(bool signedIn) {
        if (signedIn) {
            // The session is stored before the state is built, because the state loads it while
            // starting. Installed later, it would miss that load.
            MacCloudAuthSessionCoordinator::install(syncSession(), *fixture.cloudAuthStore,
                                                    &*fixture.coordinationStore);
        }
        MurlaAppState& state = fixture.make();
        fixture.settle();
        state.apiBaseURLString.set("https://api.example.com");
        return state;
    }

    // The bodies of the PUT requests sent so far.
    std::vector<std::string> puts() const {
        std::vector<std::string> bodies;
        for (const auto& exchange : fixture.transport->exchanges()) {
            // Other requests are skipped, such as the fetch made between two saves to recover from
            // a conflict. The body is dereferenced without a check, so a PUT has to carry one.
            if (exchange.request.method == "PUT") {
                bodies.emplace_back(exchange.request.body->begin(), exchange.request.body->end());
            }
        }
        return bodies;
    }

    // Reads through the current state, so it can't be called between fixture.state.reset() and the
    // next make().
    std::optional<AccountSettingsCacheEntry> cachedForAccount() const {
        return test::Internals::accountSettingsCache(*fixture.state)
            .load(*AccountSettingsOwnership::ownerScope(syncSession()));
    }

    test::StateFixture fixture;
};

TEST_F(StateAccountSettingSyncTest, SignedOutAChangeStaysWithTheLocalOwner) {
    MurlaAppState& state = make(false);
    // An old message is planted so that the empty string checked below proves the change cleared
    // it.
    state.accountSettingsErrorMessage.set("old");
    state.dictationPostProcessingMode.set(SyncMode::native);
    fixture.settle();
    // The entry holds the mode, the server revision and whether the change still waits to be sent.
    // The local owner has no revision here and nothing waiting.
    EXPECT_EQ(test::Internals::accountSettingsCache(state).load(AccountSettingsOwnerScope::local()),
              AccountSettingsCacheEntry(SyncMode::native, std::nullopt, false));
    EXPECT_TRUE(test::accountSync(state).accountDictationSettingsReadyForCloud);
    EXPECT_EQ(state.accountSettingsErrorMessage.value(), "");
    EXPECT_TRUE(fixture.transport->exchanges().empty());
}

TEST_F(StateAccountSettingSyncTest, ChangesDuringARequestFoldIntoOneMoreRequestWithTheLastMode) {
    MurlaAppState& state = make(true);
    ASSERT_FALSE(test::accountSync(state).accountDictationSettingsReadyForCloud);
    // The delay of one second keeps the first save open while the mode changes three more times.
    fixture.transport->reply(200, settingsReply(1, "native"), {}, 1s);
    fixture.transport->reply(200, settingsReply(2, "fix"));
    state.dictationPostProcessingMode.set(SyncMode::native);
    fixture.settle();
    // The first reply is still outstanding, so it is the local change that makes the setting
    // ready, not the server's answer.
    EXPECT_TRUE(test::accountSync(state).accountDictationSettingsReadyForCloud);
    state.dictationPostProcessingMode.set(SyncMode::pure);
    state.dictationPostProcessingMode.set(SyncMode::native);
    state.dictationPostProcessingMode.set(SyncMode::fix);
    fixture.main.advanceBy(1s);
    fixture.settle();
    const auto bodies = puts();
    ASSERT_EQ(bodies.size(), 2U);
    // Without a known revision the save expects 0. The reply to it carries revision 1, which the
    // second save then expects.
    EXPECT_EQ(bodies[0],
              R"({"expected_revision":0,"dictation":{"post_processing_mode":"native"}})");
    EXPECT_EQ(bodies[1], R"({"expected_revision":1,"dictation":{"post_processing_mode":"fix"}})");
    EXPECT_EQ(test::accountSync(state).accountSettingsRevision, 2);
    EXPECT_EQ(test::accountSync(state).pendingAccountSettingsMode, std::nullopt);
    // The mode is fix, the last of the three changes; pure and the second native were replaced
    // before the open request ended and were not sent.
    EXPECT_EQ(cachedForAccount(), AccountSettingsCacheEntry(SyncMode::fix, 2, false));
    EXPECT_FALSE(test::accountSync(state).accountSettingsSaveTask);
}

TEST_F(StateAccountSettingSyncTest, OneConflictIsRecoveredAndASecondOneIsShown) {
    for (const bool secondConflict : {false, true}) {
        SCOPED_TRACE(secondConflict);
        // The old state is torn down and settled before the transport is replaced. The new
        // transport starts without exchanges or left-over replies, so puts() counts this round
        // alone.
        fixture.state.reset();
        fixture.settle();
        fixture.transport = std::make_shared<FakeHttpTransport>();
        MurlaAppState& state = make(true);
        fixture.transport->reply(409, R"({"error":{"code":"revision_conflict"}})");
        // Answers the fetch that follows the refused save. It supplies revision 7 for the second
        // attempt, while its mode, pure, loses to the local one.
        fixture.transport->reply(200, settingsReply(7, "pure"));
        if (secondConflict) {
            fixture.transport->reply(409, R"({"error":{"code":"revision_conflict"}})");
        } else {
            fixture.transport->reply(200, settingsReply(8, "native"));
        }
        state.dictationPostProcessingMode.set(SyncMode::native);
        fixture.settle();
        const auto bodies = puts();
        ASSERT_EQ(bodies.size(), 2U);
        EXPECT_EQ(bodies[1],
                  R"({"expected_revision":7,"dictation":{"post_processing_mode":"native"}})");
        EXPECT_EQ(state.dictationPostProcessingMode.value(), SyncMode::native)
            << "the local mode wins";
        if (secondConflict) {
            EXPECT_EQ(state.accountSettingsErrorMessage.value(),
                      "Dictation setting changed on another device. Reopen Settings to load the "
                      "latest value.");
            // A second refusal ends the attempts. The mode stays pending, and the cache keeps it
            // as unsent together with the fetched revision 7.
            EXPECT_EQ(test::accountSync(state).pendingAccountSettingsMode, SyncMode::native);
            EXPECT_EQ(cachedForAccount(), AccountSettingsCacheEntry(SyncMode::native, 7, true));
        } else {
            EXPECT_EQ(state.accountSettingsErrorMessage.value(), "");
            EXPECT_EQ(cachedForAccount(), AccountSettingsCacheEntry(SyncMode::native, 8, false));
        }
    }
}

TEST_F(StateAccountSettingSyncTest, AFailedSaveStaysPendingAcrossARestart) {
    MurlaAppState& state = make(true);
    fixture.transport->reply(500, "{}");
    state.dictationPostProcessingMode.set(SyncMode::pure);
    fixture.settle();
    EXPECT_TRUE(state.accountSettingsErrorMessage.value().starts_with(
        "Could not sync the dictation setting: "));
    // No reply has supplied a revision, so it stays empty, and the last value marks the change as
    // unsent.
    EXPECT_EQ(cachedForAccount(), AccountSettingsCacheEntry(SyncMode::pure, std::nullopt, true));

    // A new run restores the change as pending for the same account.
    fixture.state.reset();
    fixture.settle();
    // Passing false installs nothing, but the session from the first make() is still stored, so
    // the restarted state finds the account's entry.
    MurlaAppState& restarted = make(false);
    EXPECT_EQ(restarted.dictationPostProcessingMode.value(), SyncMode::pure);
    EXPECT_EQ(test::accountSync(restarted).pendingAccountSettingsMode, SyncMode::pure);
}

TEST_F(StateAccountSettingSyncTest, RefreshMergesByRevisionAndDropsStaleAnswers) {
    MurlaAppState& state = make(true);
    // Two callers share one fetch.
    fixture.transport->reply(200, settingsReply(5, "native"), {}, 1s);
    // Both refreshes start before time moves. The reply is a second away, so the second caller
    // joins a fetch that is still open.
    auto first = spawn(fixture.main, test::Internals::accountSettingsSync(state).refresh());
    auto second = spawn(fixture.main, test::Internals::accountSettingsSync(state).refresh());
    fixture.settle();
    fixture.main.advanceBy(1s);
    fixture.settle();
    // result() throws if the task failed, so these calls also check that both callers ended
    // normally.
    first.result();
    second.result();
    EXPECT_EQ(fixture.transport->exchanges().size(), 1U);
    EXPECT_EQ(state.dictationPostProcessingMode.value(), SyncMode::native);
    EXPECT_EQ(test::accountSync(state).accountSettingsRevision, 5);
    EXPECT_TRUE(test::accountSync(state).accountDictationSettingsReadyForCloud);

    // A lower revision is not applied.
    fixture.transport->reply(200, settingsReply(3, "pure"));
    auto older = spawn(fixture.main, test::Internals::accountSettingsSync(state).refresh());
    fixture.settle();
    older.result();
    // Revision 3 is below the held 5, so neither its mode nor its number replaces what is there.
    EXPECT_EQ(state.dictationPostProcessingMode.value(), SyncMode::native);
    EXPECT_EQ(test::accountSync(state).accountSettingsRevision, 5);

    // An answer that arrives after the session changed is dropped.
    fixture.transport->reply(200, settingsReply(9, "pure"), {}, 1s);
    auto stale = spawn(fixture.main, test::Internals::accountSettingsSync(state).refresh());
    fixture.settle();
    // Raising the generation while the request is open has the effect of a changed session.
    // Revision 9 is above 5, so the revision rule alone would have let the answer through.
    ++test::Internals::cloudAuthGeneration(state);
    fixture.main.advanceBy(1s);
    fixture.settle();
    stale.result();
    EXPECT_EQ(state.dictationPostProcessingMode.value(), SyncMode::native);
    EXPECT_EQ(test::accountSync(state).accountSettingsRevision, 5);
}

} // namespace
} // namespace murla
