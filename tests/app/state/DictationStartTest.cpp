// What a dictation freezes at its first press and the checks before the microphone opens: the
// settings snapshot, the development id, the cloud account's readiness, and the cloud preflight
// over a scripted transport with sign-outs at each of its waits.

#include "app/account/MurlaAppError.hpp"
#include "base/Json.hpp"
#include "base/async/TaskHandle.hpp"

#include "StateFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace murla {
namespace {

using namespace std::chrono_literals;

// A manifest entry is all a capture needs to find a local transcription model; no model file is
// written here.
LocalModelRecord startWhisperModel() {
    return LocalModelRecord(Text("whisper-tiny"), "whisper", "transcribe", "v1",
                            std::string(64, 'c'), 1000, 256, "transcribe/whisper-tiny-v1.bin",
                            Timestamp{});
}

// Gives each test a signed-out state with a working local setup, from which it changes just what
// it is about. Captures and preflights are coroutines on the fixture's main executor, so nothing
// moves unless a helper settles it or advances its time. capture() and preflight() do this and
// turn errors into text that can be compared.
class DictationStartTest : public ::testing::Test, protected test::StateFixture {
protected:
    DictationStartTest() {
        make();
        // Work started by make() is run to its end first, so that it does not mix with the values
        // set below.
        settle();
        test::Internals::localModelStore(*state).saveManifest(
            LocalModelManifest{1, {startWhisperModel()}});
        // Pure needs no rewrite model, so the single Whisper record is enough for a local capture
        // to succeed. Native would fail, as the snapshot test shows.
        state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
        state->apiBaseURLString.set("https://api.example.test");
    }

    static CloudAuthSession session(std::string userID) {
        CloudAuthSession made;
        // The token is derived from the user id, so user "ada" gets "token-ada", the value the
        // Authorization check expects.
        made.token = Text("token-" + userID);
        made.tokenType = Text("Bearer");
        made.userID = Text(std::move(userID));
        made.provider = Text("clerk");
        return made;
    }
    // Sets the session together with the markers that say its dictation settings have arrived;
    // with the session alone, a cloud capture would be refused. The auth generation is not
    // advanced here.
    void signIn(const std::string& userID) {
        const CloudAuthSession made = session(userID);
        state->cloudAuthSession.set(made);
        test::accountSync(*state).activeAccountSettingsOwnerScope = accountSettingsOwnerScope(made);
        test::accountSync(*state).accountDictationSettingsReadyForCloud = true;
    }

    // The capture's configuration, or the text of its error.
    std::variant<DictationRecordingConfiguration, std::string> capture() {
        // The handle keeps the task's result or its exception until it is asked for, which lets
        // the test move time forward in between.
        auto handle = spawn(
            main, test::Internals::dictation(*state).captureDictationRecordingConfiguration());
        settle();
        // With no window in front the capture gives the window manager a moment to name one.
        for (int step = 0; step < 10 && !handle.isDone(); ++step) {
            // At most ten steps of 50 ms are made, half a second of the executor's time. A capture
            // that hangs therefore ends in the failed check below and not in an endless loop.
            main.advanceBy(50ms);
            settle();
        }
        EXPECT_TRUE(handle.isDone());
        try {
            return handle.result();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }
    DictationRecordingConfiguration captured() {
        auto result = capture();
        if (auto* error = std::get_if<std::string>(&result)) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded with the error text and the test goes on with a default configuration.
            // Later mismatches in the same test may simply follow from this one.
            ADD_FAILURE() << *error;
            return {};
        }
        return std::get<DictationRecordingConfiguration>(result);
    }

    // The answer names the user "ada", so tests that use it sign in under that id. Building the
    // reply from the response type and its own toJson() keeps it in step with the fields the
    // client parses.
    static std::string sessionReply(bool voice, bool polish, std::int64_t secondsLeft) {
        CloudSessionResponse answer;
        answer.userID = Text("ada");
        answer.cloudVoice = voice;
        answer.cloudVoicePolish = polish;
        answer.quotas.cloudVoiceSecondsRemaining = secondsLeft;
        return toJson(answer).dump();
    }

    // The preflight's error text ("" when it passes), with `during` run once the request is on
    // its way.
    std::string preflight(const DictationRecordingConfiguration& configuration,
                          const std::function<void()>& during = {}) {
        auto handle =
            spawn(main, test::Internals::dictation(*state).preflightDictationRecordingConfiguration(
                            configuration));
        // Runs the preflight up to its first wait. That places `during` after the request has been
        // sent and before a delayed answer arrives.
        settle();
        if (during) {
            during();
        }
        // Unlike the capture loop this one has no step limit, so a wait added to the preflight
        // must be one that advancing the executor or settling can end.
        while (!handle.isDone()) {
            main.advanceBy(100ms);
            settle();
        }
        try {
            handle.result();
            return "";
        } catch (const CancellationError&) {
            // Cancellation gets a fixed word, so a test can tell a preflight that was called off
            // from one that failed with a message for the user.
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    }
};

TEST_F(DictationStartTest, TheSnapshotFreezesTheSettingsOfThePress) {
    state->voiceHistoryEnabled.set(true);
    state->voiceHistoryRetentionDays.set(7);
    // Taken by value before the settings change, so the id can be compared with that of a later
    // capture.
    DictationRecordingConfiguration frozen = captured();
    EXPECT_EQ(frozen.settings.route, ProcessingMode::local);
    EXPECT_EQ(frozen.settings.postProcessingMode, DictationPostProcessingMode::pure);
    ASSERT_TRUE(frozen.settings.transcriptionModel);
    EXPECT_FALSE(frozen.settings.rewriteModel);
    EXPECT_FALSE(frozen.settings.transcriptionLanguageCode) << "automatic";
    EXPECT_TRUE(frozen.settings.historyEnabled);
    EXPECT_EQ(frozen.settings.retentionDays, 7);
    EXPECT_EQ(frozen.settings.apiBaseURL, "https://api.example.test");
    EXPECT_FALSE(frozen.settings.ownerScope) << "local dictations have no cloud owner";
    EXPECT_TRUE(frozen.settings.styleProfile);
    EXPECT_TRUE(frozen.settings.personalDictionary);
    EXPECT_FALSE(frozen.insertionTarget) << "no application was in front";

    state->dictationLanguage.set(DictationLanguage::german);
    // Automatic detection is stored as a missing code, while a chosen language is stored as its
    // short code, German as "de".
    EXPECT_EQ(captured().settings.transcriptionLanguageCode, "de");
    EXPECT_NE(captured().id, frozen.id);

    // A model error is passed on unchanged.
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::native);
    EXPECT_EQ(std::get<std::string>(capture()),
              "Download a GGUF rewrite model before using Native dictation.");
}

TEST_F(DictationStartTest, TheDevelopmentIdIsFrozenOnlyWhileSignedOut) {
    for (const auto& [typed, frozen] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"  dev-7 \n", "dev-7"}, {" \t", std::nullopt}, {"", std::nullopt}}) {
        // The typed id is trimmed before it is frozen: "  dev-7 \n" becomes "dev-7". An id of
        // nothing but white space counts as none, just like an empty one.
        state->devUnsafeUserID.set(typed);
        EXPECT_EQ(captured().developmentUserID, frozen) << "'" << typed << "'";
    }
    state->devUnsafeUserID.set("dev-7");
    // The development id is still set at this point, so its absence from the next capture comes
    // from the account session alone.
    signIn("ada");
    EXPECT_FALSE(captured().developmentUserID);
}

TEST_F(DictationStartTest, ACloudCaptureNeedsAnOwnerAndTheAccountsSetting) {
    state->activeMode.set(ProcessingMode::cloud);
    EXPECT_EQ(std::get<std::string>(capture()), "Sign in to Murla before cloud dictation.");

    signIn("ada");
    // The owner stays in place and only the readiness flag is taken back, so the error has to come
    // from the settings check and not from a missing sign-in.
    test::accountSync(*state).accountDictationSettingsReadyForCloud = false;
    EXPECT_EQ(std::get<std::string>(capture()),
              "Cloud dictation settings are not available yet. Refresh Account settings and try "
              "again. No audio was uploaded.");

    test::accountSync(*state).accountDictationSettingsReadyForCloud = true;
    const DictationRecordingConfiguration frozen = captured();
    ASSERT_TRUE(frozen.settings.ownerScope);
    EXPECT_EQ(frozen.settings.ownerScope,
              test::Internals::cloudVoiceQueue(*state).currentCloudVoiceOwnerScope());
    // The Whisper record is still in the manifest; the cloud route leaves it out of the snapshot.
    EXPECT_FALSE(frozen.settings.transcriptionModel);
    // The preflight relies on this number to notice that the account changed after the press.
    EXPECT_EQ(frozen.cloudAuthGeneration, test::Internals::cloudAuthGeneration(*state));
}

TEST_F(DictationStartTest, TheCloudPreflightChecksAccessAndQuota) {
    state->activeMode.set(ProcessingMode::cloud);
    signIn("ada");
    const DictationRecordingConfiguration pure = captured();
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::fix);
    // The setting stays on Fix from here on, yet the Pure configuration passes below without
    // polish access. The preflight therefore judges the frozen mode and not the current setting.
    const DictationRecordingConfiguration fix = captured();

    transport->reply(200, sessionReply(true, false, 0));
    EXPECT_EQ(preflight(pure), "Cloud Voice quota reached.");
    // Zero seconds are refused and one second is enough, which pins the limit of the quota check.
    transport->reply(200, sessionReply(true, false, 1));
    EXPECT_EQ(preflight(pure), "");
    ASSERT_TRUE(state->cloudSession.value());
    EXPECT_EQ(state->cloudSession.value()->quotas.cloudVoiceSecondsRemaining, 1);
    // With voice access and 60 seconds left, missing polish access is the one reason that remains
    // for refusing Fix.
    transport->reply(200, sessionReply(true, false, 60));
    EXPECT_EQ(preflight(fix), "Fix dictation requires Cloud Voice post-processing access. Choose "
                              "Pure or update your plan.");
    // Polish access does not make up for missing voice access, not even with quota left.
    transport->reply(200, sessionReply(false, true, 60));
    EXPECT_EQ(preflight(pure), "Cloud Voice is not included in this account.");

    // The account's dictation setting is saved on its own request; only the session asks count.
    const auto sessionRequests = [&] {
        std::vector<HttpRequest> found;
        for (const auto& exchange : transport->exchanges()) {
            if (exchange.request.url.ends_with("/v1/cloud/session")) {
                found.push_back(exchange.request);
            }
        }
        return found;
    };
    // Four preflights have run, one request each: the session is asked for anew every time and an
    // earlier answer is not reused.
    ASSERT_EQ(sessionRequests().size(), 4u);
    EXPECT_EQ(sessionRequests()[0].headers.value("Authorization"), "Bearer token-ada");

    // Only the copy's address changes, so the rest of the configuration is known to pass and the
    // refusal is due to the http scheme.
    DictationRecordingConfiguration badURL = pure;
    badURL.settings.apiBaseURL = "http://api.example.test";
    EXPECT_EQ(preflight(badURL), "API URL is invalid.");
    EXPECT_EQ(sessionRequests().size(), 4u) << "nothing sent to a clear-text API";
}

TEST_F(DictationStartTest, ASignOutDuringTheSessionRequestEndsThePreflight) {
    state->activeMode.set(ProcessingMode::cloud);
    signIn("ada");
    const DictationRecordingConfiguration frozen = captured();
    // The answer is held back for one second of the executor's time, so the sign-out in the
    // callback happens while the request is still open.
    transport->reply(200, sessionReply(true, true, 60), {}, 1s);
    EXPECT_EQ(preflight(frozen,
                        [&] {
                            // Clearing the session and raising the generation together imitate a
                            // sign-out. The configuration captured earlier keeps the old number.
                            state->cloudAuthSession.set(std::nullopt);
                            ++test::Internals::cloudAuthGeneration(*state);
                        }),
              "cancelled");
    EXPECT_FALSE(state->cloudSession.value()) << "the answer for the old account is dropped";

    // Signed out before the preflight: no token, nothing sent.
    EXPECT_EQ(preflight(frozen), "cancelled") << "the generation moved on";
    DictationRecordingConfiguration current = frozen;
    // With the generation brought up to date, that comparison no longer stops the preflight, and
    // the missing owner has to do it.
    current.cloudAuthGeneration = test::Internals::cloudAuthGeneration(*state);
    EXPECT_EQ(preflight(current), "cancelled") << "no owner any more";
    // The single exchange belongs to the first preflight, so the two later ones ended before
    // sending anything.
    EXPECT_EQ(transport->exchanges().size(), 1u);
}

TEST_F(DictationStartTest, ALocalPreflightPreparesParakeetOnlyWithoutAWhisperModel) {
    int preparations = 0;
    // A coroutine lambda reaches its captures through the lambda object, so the override has to
    // stay in place until the preflight that called it has finished.
    state->services.prepareParakeetForDictationOverride = [&preparations]() -> Task<std::uint64_t> {
        ++preparations;
        co_return 1;
    };
    DictationRecordingConfiguration withWhisper = captured();
    EXPECT_EQ(preflight(withWhisper), "");
    EXPECT_EQ(preparations, 0);
    DictationRecordingConfiguration withParakeet = withWhisper;
    // A local configuration without a transcription model is what sends the preflight to Parakeet.
    // The field is cleared on a copy, so both runs differ in nothing else.
    withParakeet.settings.transcriptionModel.reset();
    EXPECT_EQ(preflight(withParakeet), "");
    EXPECT_EQ(preparations, 1);
}

} // namespace
} // namespace murla
