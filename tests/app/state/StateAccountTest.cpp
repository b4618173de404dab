/*
 * Checks how account-bound state follows the session: restoring an owner's cached mode, resetting
 * a sync in progress, cleaning up after sign-out and loading the stored session at start. The
 * tests seed what a step should read or erase, run it, and compare the state and the internals
 * reached through test::Internals and test::accountSync. The activation and clean-up tests also
 * observe a value while it is being written, because the loading flag is raised just for that
 * moment. The start tests fill the session store first, since the state reads it while starting
 * up.
 */
#include "StateFixture.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "base/async/Sleep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using Mode = DictationPostProcessingMode;

// There is no user id, so the email is the identity from which ownerScope() derives the owner. The
// session runs from one hour before to one hour after 1'800'000'000 seconds, and the start test
// expects it to count as signed in.
CloudAuthSession accountStateSession(std::optional<Text> email = Text("ada@example.com")) {
    return CloudAuthSession{.token = "bearer",
                            .tokenType = "Bearer",
                            .refreshToken = Text("refresh"),
                            .email = std::move(email),
                            .generation = Uuid::parse("22222222-2222-4222-8222-222222222222"),
                            .issuedAt = Timestamp(std::chrono::seconds(1'800'000'000)) - 1h,
                            .expiresAt = Timestamp(std::chrono::seconds(1'800'000'000)) + 1h};
}

// Stands in for a save or refresh that is still running. No test here advances the time by a day,
// so the task can't finish by itself and isCancelled() has to come from the reset.
Task<void> accountNeverEnding() {
    co_await sleepFor(std::chrono::hours(24));
}

class StateAccountTest : public ::testing::Test {
protected:
    test::StateFixture fixture;
};

TEST_F(StateAccountTest, ActivationRestoresTheOwnersCachedModeWithoutSchedulingASave) {
    MurlaAppState& state = fixture.make();
    fixture.settle();
    std::vector<bool> loadingAtWrite;
    // Records the loading flag at the moment of the write. Checking after activate() returns would
    // be too late, as the flag is down again by then.
    const auto watch = state.dictationPostProcessingMode.observe([&](const Mode&) {
        loadingAtWrite.push_back(test::accountSync(state).isLoadingAccountSettings);
    });

    const CloudAuthSession signedIn = accountStateSession();
    const auto owner = *AccountSettingsOwnership::ownerScope(signedIn);
    // The first four fields set up a case; the others are what activate() has to leave behind. The
    // mode is also used to choose a different starting value.
    const struct {
        const char* name;
        std::optional<CloudAuthSession> session;
        std::optional<AccountSettingsCacheEntry> localEntry;
        std::optional<AccountSettingsCacheEntry> accountEntry;
        Mode mode;
        // Set just for an account whose entry is unsynchronised. A local entry with the same mark
        // yields nothing pending, as there is no account to send it to.
        std::optional<Mode> pending;
        std::optional<std::int64_t> revision;
        // True in the cases where an entry was found. The two without one fall back to fix and are
        // not ready, because the account's own value is still unknown.
        bool ready;
        // Empty for a session with neither user id nor email: it belongs to no account, yet it
        // isn't treated as the local owner either.
        std::optional<AccountSettingsOwnerScope> owner;
    } cases[] = {
        {"account without cache entry", signedIn, std::nullopt, std::nullopt, Mode::fix,
         std::nullopt, std::nullopt, false, owner},
        {"local owner, unsynchronised entry is not pending", std::nullopt,
         AccountSettingsCacheEntry(Mode::native, 3, true), std::nullopt, Mode::native, std::nullopt,
         3, true, AccountSettingsOwnerScope::local()},
        {"account with unsynchronised entry", signedIn, std::nullopt,
         AccountSettingsCacheEntry(Mode::pure, 5, true), Mode::pure, Mode::pure, 5, true, owner},
        {"account with synchronised entry", signedIn, std::nullopt,
         AccountSettingsCacheEntry(Mode::native, 6, false), Mode::native, std::nullopt, 6, true,
         owner},
        {"session without identity", CloudAuthSession{.token = "t", .tokenType = "Bearer"},
         std::nullopt, std::nullopt, Mode::fix, std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries live in these defaults and would outlast their case. Without this, "session
        // without identity" would run with the entries of earlier cases still in place.
        for (const auto& key : fixture.accountSettingsDefaults.keys()) {
            fixture.accountSettingsDefaults.remove(key);
        }
        if (c.localEntry) {
            test::Internals::accountSettingsCache(state).save(*c.localEntry,
                                                              AccountSettingsOwnerScope::local());
        }
        if (c.accountEntry) {
            test::Internals::accountSettingsCache(state).save(*c.accountEntry, owner);
        }
        const std::optional<CloudAuthSession>& held = c.session;
        state.cloudAuthSession.set(held);
        // Set up without counting as the user's change (that would save it for the owner).
        test::accountSync(state).isLoadingAccountSettings = true;
        // Starts from a mode other than the expected one: pure when native is expected, otherwise
        // native. Activation therefore has to make a visible change.
        state.dictationPostProcessingMode.set(Mode::native == c.mode ? Mode::pure : Mode::native);
        test::accountSync(state).isLoadingAccountSettings = false;
        // Drops the record of the setup's own write, so that what remains comes from activate().
        loadingAtWrite.clear();

        test::Internals::accountSettingsSync(state).activate(held);

        EXPECT_EQ(state.dictationPostProcessingMode.value(), c.mode);
        // One write, made with the flag raised. The flag is what keeps a restored value from being
        // saved as if the user had chosen it.
        EXPECT_EQ(loadingAtWrite, std::vector<bool>{true});
        // If the flag stayed up, later changes by the user would be taken for loading and not be
        // saved.
        EXPECT_FALSE(test::accountSync(state).isLoadingAccountSettings);
        EXPECT_EQ(test::accountSync(state).pendingAccountSettingsMode, c.pending);
        EXPECT_EQ(test::accountSync(state).accountSettingsRevision, c.revision);
        EXPECT_EQ(test::accountSync(state).accountDictationSettingsReadyForCloud, c.ready);
        EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope, c.owner);
    }
}

TEST_F(StateAccountTest, ResetForgetsTheSynchronisationInProgress) {
    MurlaAppState& state = fixture.make();
    fixture.settle();
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        state.cloudAuthSession.set(signedIn ? std::optional(accountStateSession()) : std::nullopt);
        // The handles are kept in locals as well, because reset() empties the ones held by the
        // sync state and the cancellation couldn't be checked through those.
        auto save = spawn(fixture.main, accountNeverEnding());
        auto refresh = spawn(fixture.main, accountNeverEnding());
        test::accountSync(state).accountSettingsSaveTask = save;
        test::accountSync(state).accountSettingsRefreshTask = refresh;
        test::accountSync(state).accountSettingsRevision = 4;
        test::accountSync(state).pendingAccountSettingsMode = Mode::pure;
        state.accountSettingsErrorMessage.set("Dictation setting changed on another device.");
        // The counters are read afresh in each round. The second round starts from values the
        // first one has already raised, so fixed numbers would not fit.
        const auto saveGeneration = test::accountSync(state).accountSettingsSaveGeneration;
        const auto saveTaskGeneration = test::accountSync(state).accountSettingsSaveTaskGeneration;
        const auto refreshGeneration = test::accountSync(state).accountSettingsRefreshGeneration;

        test::Internals::accountSettingsSync(state).reset();

        EXPECT_TRUE(save.isCancelled());
        EXPECT_TRUE(refresh.isCancelled());
        EXPECT_FALSE(test::accountSync(state).accountSettingsSaveTask);
        EXPECT_FALSE(test::accountSync(state).accountSettingsRefreshTask);
        EXPECT_EQ(test::accountSync(state).accountSettingsSaveGeneration, saveGeneration + 1);
        EXPECT_EQ(test::accountSync(state).accountSettingsSaveTaskGeneration,
                  saveTaskGeneration + 1);
        EXPECT_EQ(test::accountSync(state).accountSettingsRefreshGeneration, refreshGeneration + 1);
        EXPECT_EQ(test::accountSync(state).accountSettingsRevision, std::nullopt);
        EXPECT_EQ(test::accountSync(state).pendingAccountSettingsMode, std::nullopt);
        // Signed out, the local setting needs no server value and is ready at once. Signed in, it
        // has to wait until the account's value is known again.
        EXPECT_EQ(test::accountSync(state).accountDictationSettingsReadyForCloud, !signedIn);
        EXPECT_EQ(state.accountSettingsErrorMessage.value(), "");
        // Lets the two cancelled tasks run to their end before the next round replaces them.
        fixture.settle();
    }
}

TEST_F(StateAccountTest, TheCleanUpForgetsAccountBoundStateAndKeepsLocalContent) {
    MurlaAppState& state = fixture.make();
    fixture.settle();
    const std::vector<std::string> removedKeys = {
        "murla.devUnsafeUserID",
        "murla.cloudKitPrivateSync.enabled",
        "murla.cloudKitPrivateSync.lastRevision",
        "murla.cloudKitPrivateSync.lastSyncedAt",
        "murla.serverSync.enabled",
        "murla.serverSync.lastRevision",
        "murla.serverSync.lastSyncedAt",
        "murla.cloudVoiceHistory.enabled",
        "murla.cloudVoiceHistory.lastSyncedAt",
    };
    for (const auto& key : removedKeys) {
        // The same value goes under all the keys whatever type they normally hold, since the check
        // afterwards is about their presence.
        fixture.standardDefaults.set(key, PreferenceValue(true));
    }
    // This key and the dictionary terms below are content of the user, not of the account. They
    // are the counter-check that the clean-up doesn't simply empty the defaults.
    fixture.standardDefaults.set("murla.dictation.language", PreferenceValue(std::string("de")));
    fixture.personalDictionaryDefaults.set("murla.personalDictionary.terms",
                                           PreferenceValue(std::string("Murla")));
    const auto accountOwner = *AccountSettingsOwnership::ownerScope(accountStateSession());
    test::Internals::accountSettingsCache(state).save(
        AccountSettingsCacheEntry(Mode::pure, 2, true), accountOwner);
    state.cloudAuthSession.set(accountStateSession());
    // Makes the account the active owner first. Otherwise finding the local owner active
    // afterwards would prove nothing.
    test::Internals::accountSettingsSync(state).activate(accountStateSession());
    state.cloudKitPrivateSyncEnabled.set(true);
    state.cloudKitPrivateSyncLastRevision.set(9);
    state.cloudKitPrivateSyncErrorMessage.set("x");
    state.murlaServerSyncEnabled.set(true);
    state.isMurlaServerSyncing.set(true);
    state.cloudVoiceHistoryEnabled.set(true);
    state.cloudVoiceHistoryStatusMessage.set("synced");
    state.devUnsafeUserID.set("dev-user");
    state.accountUsage.set(AccountUsageResponse{});
    state.styleProfiles.set({StyleProfileSummary{}});
    state.activeStyleProfileRevision.set(3);
    // The lambda captures nothing, so its coroutine may outlive the temporary closure. With
    // captures it would refer to an object that is gone once this statement ends.
    test::Internals::inFlightRefresh(state) =
        spawn(fixture.main, []() -> Task<bool> { co_return true; }());
    // The session is already gone when the clean-up starts, so the state is signed out and the
    // local owner can take over.
    state.cloudAuthSession.set(std::nullopt);
    std::vector<bool> loadingAtWrite;
    // Observing starts after the seeding above, so the set(true) there is not in the record and a
    // single entry is expected.
    const auto watch = state.cloudKitPrivateSyncEnabled.observe([&](const bool&) {
        loadingAtWrite.push_back(test::Internals::isLoadingCloudKitPrivateSyncSettings(state));
    });

    state.clearAccountBoundLocalStateForSignOut();

    EXPECT_FALSE(test::Internals::inFlightRefresh(state));
    EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope,
              AccountSettingsOwnerScope::local());
    EXPECT_FALSE(state.cloudKitPrivateSyncEnabled.value());
    // Switching the setting off is done under the loading flag, like the restoring of a mode in
    // the activation test.
    EXPECT_EQ(loadingAtWrite, std::vector<bool>{true});
    EXPECT_EQ(state.cloudKitPrivateSyncLastRevision.value(), 0);
    EXPECT_EQ(state.cloudKitPrivateSyncErrorMessage.value(), "");
    EXPECT_FALSE(state.murlaServerSyncEnabled.value());
    EXPECT_FALSE(state.isMurlaServerSyncing.value());
    EXPECT_FALSE(state.cloudVoiceHistoryEnabled.value());
    EXPECT_EQ(state.cloudVoiceHistoryStatusMessage.value(), "");
    EXPECT_EQ(state.devUnsafeUserID.value(), "");
    EXPECT_FALSE(state.accountUsage.value());
    EXPECT_FALSE(state.cloudSession.value());
    EXPECT_TRUE(state.styleProfiles.value().empty());
    EXPECT_FALSE(state.activeStyleProfileRevision.value());
    for (const auto& key : removedKeys) {
        EXPECT_FALSE(fixture.standardDefaults.contains(key)) << key;
    }
    EXPECT_TRUE(fixture.standardDefaults.contains("murla.dictation.language"));
    EXPECT_TRUE(fixture.personalDictionaryDefaults.contains("murla.personalDictionary.terms"));
    EXPECT_TRUE(test::Internals::accountSettingsCache(state).load(accountOwner))
        << "the per-owner cache stays";
    // front() on an empty list is undefined behaviour, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(state.telemetryEvents.value().empty());
    EXPECT_EQ(state.telemetryEvents.value().front().kind, "cloud_auth.local_account_state_cleared");
    EXPECT_FALSE(state.telemetryEvents.value().front().contentLeftDevice);
    fixture.settle();
}

TEST_F(StateAccountTest, TheStoredSessionIsLoadedAtStartOffTheMainThread) {
    const CloudAuthSession stored = accountStateSession();
    fixture.cloudAuthStore->save(stored);
    MurlaAppState& state = fixture.make();
    // This check has to come before settle(), which lets the load finish. A session present
    // already here would mean that make() had read the store itself.
    EXPECT_FALSE(state.cloudAuthSession.value()) << "loaded on the blocking executor";
    fixture.settle();
    EXPECT_EQ(state.cloudAuthSession.value(), stored);
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::signedIn());
    EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope,
              AccountSettingsOwnership::ownerScope(stored));
    EXPECT_FALSE(test::accountSync(state).accountDictationSettingsReadyForCloud)
        << "no cache entry for the account";
}

TEST_F(StateAccountTest, AtStartAnExpiredSessionNeedsRefreshAndOneWithoutGenerationGetsOne) {
    CloudAuthSession expired = accountStateSession();
    // Two conditions are set up in one session: the missing generation and the near expiry. They
    // are checked separately below.
    expired.generation.reset();
    // Still 30 seconds ahead, yet the expected state is needsRefresh. A session this close to its
    // end already counts as due for renewal.
    expired.expiresAt = fixture.clock.now() + 30s;
    fixture.cloudAuthStore->save(expired);
    MurlaAppState& state = fixture.make();
    fixture.settle();
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    ASSERT_TRUE(state.cloudAuthSession.value());
    ASSERT_TRUE(state.cloudAuthSession.value()->generation);
    // The generation added at start is also written back. If it stayed in memory alone, the stored
    // copy would differ from the held session.
    EXPECT_EQ(fixture.cloudAuthStore->load(), state.cloudAuthSession.value());
}

TEST_F(StateAccountTest, AStoredSessionThatCannotBeLoadedAsksToSignInAgain) {
    fixture.cloudAuthStore->save(accountStateSession());
    // The saved session itself is intact; it is the coordination state beside it that can't be
    // parsed. That is enough to make the load fail, so no session is taken over.
    test::writeFileForTest(fixture.coordinationStore->stateURL(), "{broken");
    MurlaAppState& state = fixture.make();
    fixture.settle();
    EXPECT_FALSE(state.cloudAuthSession.value());
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
    EXPECT_EQ(state.cloudAccountErrorMessage.value(),
              "Could not load the saved cloud session securely. Sign in again.");
    // With no session held, the local owner becomes active, so the dictation setting still has an
    // owner after the failure.
    EXPECT_EQ(test::accountSync(state).activeAccountSettingsOwnerScope,
              AccountSettingsOwnerScope::local());
}

} // namespace
} // namespace murla
