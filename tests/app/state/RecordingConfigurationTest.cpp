// Whether a dictation is active, whether the account's dictation setting allows a cloud
// dictation, and the guard every step of a cloud dictation re-applies after an await.

#include "StateFixture.hpp"

#include "app/account/MurlaAppError.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::StateFixture;

// Checks the conditions around a dictation on a real state object: when one counts as active,
// which account identity owns the settings, and when a cloud dictation may begin or go on. The
// tests set the published values and, through test accessors, the internal fields, then ask one
// question at a time. Several of them reuse one state object across steps, so each step first puts
// back what the previous one changed; otherwise two conditions would differ at once. A refusal
// appears as an exception: a user-facing error for settings that are not ready, a cancellation for
// a changed owner.
class RecordingConfigurationTest : public ::testing::Test, protected StateFixture {
protected:
    // Fills in the token, its type and the provider with fixed values, so sessions made here
    // differ only in the user ID. The provider matters to the owner tests, because it is part of
    // the scope they compare.
    static CloudAuthSession signedInAs(std::string userID) {
        CloudAuthSession session;
        session.token = Text("token");
        session.tokenType = Text("Bearer");
        session.userID = Text(std::move(userID));
        session.provider = Text("clerk");
        return session;
    }
};

// Any one of the three sources is enough. Each is switched off again before the next is switched
// on, so every true answer has a single cause, and the last check shows that nothing lingers once
// all three are off.
TEST_F(RecordingConfigurationTest, ActiveDictationSessionCoversStateConfigurationAndRecorder) {
    MurlaAppState& appState = make();
    EXPECT_FALSE(appState.hasActiveDictationSession());
    appState.dictationState.set(DictationLoopState::requestingPermission());
    EXPECT_TRUE(appState.hasActiveDictationSession()) << "before the recorder runs";
    appState.dictationState.set(DictationLoopState::idle());
    // An empty configuration is enough: what counts is that one is held, not what is in it.
    test::Internals::dictationRecordingConfiguration(appState) = DictationRecordingConfiguration{};
    EXPECT_TRUE(appState.hasActiveDictationSession()) << "while a configuration is held";
    test::Internals::dictationRecordingConfiguration(appState).reset();
    recorder->isRecording.set(true);
    EXPECT_TRUE(appState.hasActiveDictationSession());
    recorder->isRecording.set(false);
    EXPECT_FALSE(appState.hasActiveDictationSession());
}

// Walks one session down from its strongest identity to none, removing each field before relying
// on the next. The prefix in the scope names the field used, so equal text in two different fields
// cannot give the same owner.
TEST_F(RecordingConfigurationTest, AccountSettingOwnerTakesTheFirstStableIdentity) {
    // The spaces are trimmed, giving "user:user-1". The external subject is set as well, which
    // shows that the user ID wins when both are present.
    CloudAuthSession session = signedInAs(" user-1 ");
    session.externalSubject = Text("ext");
    EXPECT_EQ(accountSettingsOwnerScope(session),
              AccountSettingsOwnerScope::authenticated(std::string("clerk"), "user:user-1"));
    // A user ID made only of spaces counts as absent, so the external subject takes over.
    session.userID = Text(" ");
    EXPECT_EQ(accountSettingsOwnerScope(session),
              AccountSettingsOwnerScope::authenticated(std::string("clerk"), "external:ext"));
    session.externalSubject.reset();
    session.email = Text(" Ada@Example.COM ");
    EXPECT_EQ(
        accountSettingsOwnerScope(session),
        AccountSettingsOwnerScope::authenticated(std::string("clerk"), "email:ada@example.com"));
    session.email.reset();
    session.sessionID = Text("sess_1");
    EXPECT_EQ(accountSettingsOwnerScope(session),
              AccountSettingsOwnerScope::authenticated(std::string("clerk"), "session:sess_1"));
    session.sessionID.reset();
    // The identifier is parsed from upper-case text but appears in lower case in the scope.
    session.generation = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
    EXPECT_EQ(accountSettingsOwnerScope(session),
              AccountSettingsOwnerScope::authenticated(
                  std::string("clerk"), "generation:abcdef01-2345-4678-89ab-cdef01234567"));
    session.generation.reset();
    EXPECT_EQ(accountSettingsOwnerScope(session), std::nullopt) << "no stable account identity";
}

// Signed out, the check passes even though the settings are marked not ready. Signed in, it needs
// both the ready flag and an active owner equal to the owner of the current session.
TEST_F(RecordingConfigurationTest, CloudSettingReadinessIsCheckedOnlyWhileSignedIn) {
    MurlaAppState& appState = make();
    const std::string notReady = "Cloud dictation settings are not available yet. Refresh Account "
                                 "settings and try again. No audio was uploaded.";
    test::accountSync(appState).accountDictationSettingsReadyForCloud = false;
    EXPECT_NO_THROW(
        test::Internals::dictation(appState).requireCloudAccountDictationSettingsReady())
        << "signed out";

    const CloudAuthSession ada = signedInAs("ada");
    appState.cloudAuthSession.set(ada);
    test::accountSync(appState).activeAccountSettingsOwnerScope = accountSettingsOwnerScope(ada);
    struct Case {
        const char* name;
        bool ready;
        std::optional<AccountSettingsOwnerScope> active;
        bool passes;
    };
    // Only the first row passes. The others each break one condition: the flag is false, or the
    // active owner is another user, the local owner, or missing.
    const Case cases[] = {
        {"ready for this account", true, accountSettingsOwnerScope(ada), true},
        {"not ready", false, accountSettingsOwnerScope(ada), false},
        {"ready for another account", true, accountSettingsOwnerScope(signedInAs("bob")), false},
        {"ready for the local owner", true, AccountSettingsOwnerScope::local(), false},
        {"no active owner", true, std::nullopt, false},
    };
    // Both fields are set on every pass because the state object is shared by all the rows.
    for (const Case& c : cases) {
        test::accountSync(appState).accountDictationSettingsReadyForCloud = c.ready;
        test::accountSync(appState).activeAccountSettingsOwnerScope = c.active;
        if (c.passes) {
            EXPECT_NO_THROW(
                test::Internals::dictation(appState).requireCloudAccountDictationSettingsReady())
                << c.name;
            continue;
        }
        try {
            test::Internals::dictation(appState).requireCloudAccountDictationSettingsReady();
            // Reached only when nothing was thrown. It records a failure with the row's name and
            // lets the remaining rows run.
            ADD_FAILURE() << c.name << " passed";
        } catch (const MurlaAppError& error) {
            EXPECT_EQ(error.userMessage(), notReady) << c.name;
        }
    }
}

// The configuration is frozen with generation 4 and the owner dev-ada, and the guard passes only
// while the current state still matches both. Each later step changes one side and expects a
// cancellation.
TEST_F(RecordingConfigurationTest, OwnerGuardNeedsTheFrozenGenerationAndOwner) {
    MurlaAppState& appState = make();
    appState.devUnsafeUserID.set("dev-ada");
    test::Internals::cloudAuthGeneration(appState) = 4;
    DictationRecordingConfiguration configuration;
    configuration.cloudAuthGeneration = 4;
    configuration.settings.route = ProcessingMode::cloud;
    configuration.settings.ownerScope = CloudVoiceOwnerScope::development("dev-ada");
    EXPECT_NO_THROW(test::Internals::dictation(appState).checkDictationOwnerGuard(configuration));

    test::Internals::cloudAuthGeneration(appState) = 5;
    EXPECT_THROW(test::Internals::dictation(appState).checkDictationOwnerGuard(configuration),
                 CancellationError);
    // Back to the frozen generation, so that the next failure is caused by the owner alone.
    test::Internals::cloudAuthGeneration(appState) = 4;
    appState.devUnsafeUserID.set("dev-bob");
    EXPECT_THROW(test::Internals::dictation(appState).checkDictationOwnerGuard(configuration),
                 CancellationError);
    appState.devUnsafeUserID.set("");
    EXPECT_THROW(test::Internals::dictation(appState).checkDictationOwnerGuard(configuration),
                 CancellationError)
        << "no current owner";
    // The current owner is valid again here, so the missing frozen owner is what makes the guard
    // refuse.
    appState.devUnsafeUserID.set("dev-ada");
    configuration.settings.ownerScope.reset();
    EXPECT_THROW(test::Internals::dictation(appState).checkDictationOwnerGuard(configuration),
                 CancellationError)
        << "no frozen owner";

    // Tests the comparison directly, without a state object. The generation and owner match in
    // both calls, so the first argument alone turns the answer to false.
    const DictationOwnerGuard guard{4, CloudVoiceOwnerScope::development("dev-ada")};
    EXPECT_TRUE(guard.holds(false, 4, CloudVoiceOwnerScope::development("dev-ada")));
    EXPECT_FALSE(guard.holds(true, 4, CloudVoiceOwnerScope::development("dev-ada")))
        << "a cancelled task";
}

} // namespace
} // namespace murla
