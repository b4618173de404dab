// The processing and permissions pages' cards, notes and rows, decided without widgets.

#include "app/onboarding/OnboardingSetupPages.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using T = OnboardingTrack;

// A fixed moment instead of the real clock, so sessions can be placed exactly on an expiry
// boundary and give the same result on each run.
const Timestamp kSetupNow = Timestamp{} + 1000000s;

// Builds a session that has a token and expires the given time after kSetupNow. Without expiresIn
// the expiry stays unset, which the checks treat as a session that does not run out. The e-mail
// and subject are left unset unless given, so tests can exercise the order in which they are
// shown.
CloudAuthSession setupSession(std::optional<std::chrono::seconds> expiresIn,
                              std::optional<std::string> email = std::nullopt,
                              std::optional<std::string> subject = std::nullopt) {
    CloudAuthSession session;
    session.token = Text("token");
    if (expiresIn) {
        session.expiresAt = kSetupNow + *expiresIn;
    }
    if (email) {
        session.email = Text(*email);
    }
    if (subject) {
        session.externalSubject = Text(*subject);
    }
    return session;
}

TEST(OnboardingSetupPages, TheActivationNoteTakesTheFirstRuleThatHolds) {
    const std::string laterInSettings = "You can change this later in Settings.";
    for (T track : {T::cloud, T::local}) {
        for (bool supported : {true, false}) {
            for (bool activatable : {true, false}) {
                SCOPED_TRACE(::testing::Message() << rawValue(track) << supported << activatable);
                const std::string note(trackActivationNote(track, activatable, supported));
                // Runs over all eight combinations, and the branches mirror the order of the
                // rules. Cloud on an unsupported computer reaches the first branch only while it
                // cannot be activated; once it can, it falls through to the plain note about
                // Settings. What remains for the last branch is cloud that is not activatable on a
                // computer that does support local models.
                if (track == T::cloud && !activatable && !supported) {
                    EXPECT_EQ(note, "Sign in to enable Cloud. Local processing is unavailable on "
                                    "this computer.");
                } else if (track == T::local && !supported) {
                    EXPECT_EQ(note, "Local processing is unavailable on this computer; Cloud will "
                                    "be selected.");
                } else if (track == T::local || activatable) {
                    EXPECT_EQ(note, laterInSettings);
                } else {
                    EXPECT_EQ(note, "Cloud track saved; active mode stays local until sign-in.");
                }
            }
        }
    }
    // Whether the cloud is activatable follows the session and the development id.
    struct Case {
        const char* name;
        std::optional<CloudAuthSession> session;
        const char* devUser;
        bool usable;
    };
    // A session must have more than 30 seconds left to be usable: 31 s passes, while exactly 30 s
    // already fails. A session without an expiry passes as well.
    const std::vector<Case> cases{
        {"no expiry", setupSession(std::nullopt), "", true},
        {"in 31 s", setupSession(31s), "", true},
        {"in exactly 30 s", setupSession(30s), "dev", false},
        {"in 20 s", setupSession(20s), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is dereferenced without a check, so a row added to this table must contain
        // one.
        EXPECT_EQ(isUsableCloudSession(*c.session, kSetupNow), c.usable);
    }
}

TEST(OnboardingSetupPages, TrackCardsSayWhatEachTrackNeeds) {
    // The arguments are the card's own track, the selected track, whether local models are
    // supported, and the message used when they are not. The unsupported flag and message are
    // passed on purpose here, to show that they do not affect the cloud card.
    const auto cloud = trackCard(T::cloud, T::cloud, false, "Local models are unavailable.");
    EXPECT_TRUE(cloud.selected);
    EXPECT_FALSE(cloud.unavailable) << "the cloud card is never unavailable";
    EXPECT_EQ(cloud.systemImage, "cloud.fill");
    EXPECT_EQ(cloud.title, "Cloud processing");
    EXPECT_EQ(cloud.metrics[1], (TrackMetric{"No model download", "internaldrive"}));
    EXPECT_EQ(cloud.points.size(), 4U);

    // The card's track differs from the selected one, so it is not marked as selected, yet it
    // remains available.
    const auto local = trackCard(T::local, T::cloud, true, std::nullopt);
    EXPECT_FALSE(local.selected);
    EXPECT_FALSE(local.unavailable);
    EXPECT_EQ(local.tagline, "On-device processing for sensitive or offline work.");
    EXPECT_EQ(local.points[0], "Local text rewriting stays on this computer.");
    EXPECT_EQ(local.note, "Local quality depends on the downloaded GGUF model and available RAM.");

    // On an unsupported computer the local card shows the given message in place of its usual
    // tagline, and its note points to cloud instead of discussing model quality.
    const auto unavailable = trackCard(T::local, T::local, false, "No local models here.");
    EXPECT_TRUE(unavailable.unavailable);
    EXPECT_EQ(unavailable.tagline, "No local models here.");
    EXPECT_EQ(unavailable.note, "Cloud processing remains available on this computer.");
}

// The sign-in card appears only when there is neither a session nor a development id, and an id of
// blanks counts as none. A session that is about to expire still gets a row, marked "Refresh
// needed", rather than the card.
TEST(OnboardingSetupPages, TheAccountRowShowsTheCardUntilThereIsSomethingToConnect) {
    struct Case {
        const char* name;
        std::optional<CloudAuthSession> session;
        const char* devUser;
        bool card;
        const char* status;
        const char* detail;
    };
    // For a usable session the detail is the e-mail, then the subject, then a general line about
    // the keyring. With 30 s or less left, the refresh text replaces even a known e-mail.
    const std::vector<Case> cases{
        {"nothing", std::nullopt, "   ", true, "", ""},
        {"development id", std::nullopt, "dev", false, "Connected",
         "Local dev cloud user ID is configured."},
        {"expiring in 20 s", setupSession(20s, "ada@example.com"), "", false, "Refresh needed",
         "Stored cloud session needs refresh before cloud mode can be activated."},
        {"exactly 30 s", setupSession(30s, "ada@example.com"), "", false, "Refresh needed",
         "Stored cloud session needs refresh before cloud mode can be activated."},
        {"31 s", setupSession(31s, "ada@example.com"), "", false, "Connected", "ada@example.com"},
        {"no expiry, subject only", setupSession(std::nullopt, std::nullopt, "user_1"), "", false,
         "Connected", "user_1"},
        {"no e-mail, no subject", setupSession(std::nullopt), "", false, "Connected",
         "Token is stored in the keyring."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = cloudAccountRow(c.session, c.devUser, kSetupNow);
        EXPECT_EQ(row.showsSignInCard, c.card);
        // When the card is shown the table has no expectation for the row, so its fields are
        // compared only in the other cases.
        if (!c.card) {
            EXPECT_EQ(row.row.status, c.status);
            EXPECT_EQ(row.row.detail, c.detail);
            EXPECT_EQ(row.row.actionTitle, "Refresh");
            // The status is a C string, so it is turned into a std::string to compare its
            // characters instead of two pointers.
            EXPECT_EQ(row.row.tint, std::string(c.status) == "Connected" ? ChecklistTint::green
                                                                         : ChecklistTint::orange);
        }
    }
    // Covers the text for a user without any account, which the loop above leaves out because its
    // first case shows the card.
    EXPECT_EQ(cloudAccountDetail(std::nullopt, "", kSetupNow),
              "Cloud processing needs a Murla account before it becomes the active mode.");
}

TEST(OnboardingSetupPages, UsageCountsWholeVoiceMinutesWithoutDigitGrouping) {
    EXPECT_EQ(cloudUsageRow(std::nullopt).status, "Not loaded");
    EXPECT_EQ(cloudUsageDetail(std::nullopt),
              "Refresh after sign-in to see the current quota window.");
    // A locale that groups digits must not reach the numbers.
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        // The character value 3 asks for groups of three digits, so a number written through the
        // global locale would come out as "1,200" instead of "1200".
        std::string do_grouping() const override { return "\3"; }
    };
    // std::locale::global returns the locale it replaces, which is kept for restoring. The new
    // locale takes ownership of the Grouping facet, so it needs no delete here.
    const std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    // Seconds are cut down to whole minutes, not rounded: 119 s gives 1 and 3599 s gives 59, so a
    // user is not promised a minute that is not fully there.
    for (const auto& [seconds, minutes] : std::vector<std::pair<std::int64_t, int>>{
             {0, 0}, {59, 0}, {60, 1}, {119, 1}, {3599, 59}}) {
        AccountUsageResponse usage;
        // Four digits are the fewest that grouping by threes would change, so a smaller number
        // could not reveal the locale leaking in.
        usage.remaining.cloudEditUnitsRemaining = 1200;
        usage.remaining.cloudVoiceSecondsRemaining = seconds;
        EXPECT_EQ(cloudUsageDetail(usage),
                  "1200 text units and " + std::to_string(minutes) + " voice minutes left.");
        EXPECT_EQ(cloudUsageRow(usage).status, "Loaded");
    }
    // The global locale belongs to the whole process, so leaving the grouping one in place could
    // change the output of later tests.
    std::locale::global(before);
}

// With false the decision keeps its defaults, meaning no model was found. With true it holds a
// minimal record, where only the id and the source are filled in.
LocalModelSelectionDecision decisionWith(bool record) {
    LocalModelSelectionDecision decision;
    if (record) {
        LocalModelRecord model;
        model.id = Text("model");
        decision.record = model;
        decision.source = LocalModelSelectionSource::preferred;
    }
    return decision;
}

// The status is settled in this order: unsupported, downloading, ready offline, the number
// installed, nothing installed. A download in progress therefore hides "Ready offline" even when
// the models on disk would already do.
TEST(OnboardingSetupPages, TheLocalModelRowMatrix) {
    struct Case {
        const char* name;
        std::optional<std::string> unsupported;
        std::size_t installed;
        bool rewrite;
        bool transcription;
        bool whisper;
        bool parakeet;
        bool needed;
        bool downloading;
        const char* status;
        ChecklistTint tint;
        std::optional<std::string> action;
        LocalModelRowAction runs;
        bool disabled;
    };
    // The tint follows readiness rather than the status text: "Downloading" is green when offline
    // work is already possible and orange when it is not. During a download the row keeps
    // downloadStarterPack as its action but disables the button, so a second press cannot start it
    // again. The last row has no Whisper model or helper, yet is ready because Parakeet is
    // prepared.
    const std::vector<Case> cases{
        {"unsupported", "Local models are unavailable on this computer.", 0, false, false, false,
         false, true, false, "Unavailable", ChecklistTint::orange, std::nullopt,
         LocalModelRowAction::none, false},
        {"downloading, not ready", std::nullopt, 0, false, false, true, false, true, true,
         "Downloading", ChecklistTint::orange, "Downloading",
         LocalModelRowAction::downloadStarterPack, true},
        {"downloading, ready", std::nullopt, 2, true, true, true, false, true, true, "Downloading",
         ChecklistTint::green, "Downloading", LocalModelRowAction::downloadStarterPack, true},
        {"ready", std::nullopt, 2, true, true, true, false, false, false, "Ready offline",
         ChecklistTint::green, "Refresh", LocalModelRowAction::refreshRegistry, false},
        {"two installed, not ready", std::nullopt, 2, true, false, false, false, true, false,
         "2 installed", ChecklistTint::orange, "Download Starter",
         LocalModelRowAction::downloadStarterPack, false},
        {"nothing installed", std::nullopt, 0, false, false, true, false, true, false, "Download",
         ChecklistTint::orange, "Download Starter", LocalModelRowAction::downloadStarterPack,
         false},
        {"Parakeet ready, Whisper missing", std::nullopt, 1, true, false, false, true, false, false,
         "Ready offline", ChecklistTint::green, "Refresh", LocalModelRowAction::refreshRegistry,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalModelRowInputs inputs;
        inputs.localRuntimeStatusMessage = c.unsupported;
        inputs.installedCount = c.installed;
        // Support is derived from the absence of the unsupported message, so the two inputs cannot
        // contradict each other within a case.
        inputs.readiness = LocalOfflineReadiness(!c.unsupported, decisionWith(c.rewrite),
                                                 decisionWith(c.transcription), c.whisper);
        inputs.hasPreparedParakeet = c.parakeet;
        inputs.needsStarterPack = c.needed;
        inputs.starterDownloadInProgress = c.downloading;
        const auto row = localModelRow(inputs);
        EXPECT_EQ(row.row.status, c.status);
        EXPECT_EQ(row.row.tint, c.tint);
        EXPECT_EQ(row.row.actionTitle, c.action);
        EXPECT_EQ(row.action, c.runs);
        EXPECT_EQ(row.row.actionDisabled, c.disabled);
        if (c.unsupported) {
            EXPECT_EQ(row.row.detail, *c.unsupported);
        } else {
            // The expected detail comes from the readiness object itself, given the same Parakeet
            // flag. The check is that the row passes that summary through, not how it is worded.
            EXPECT_EQ(row.row.detail, inputs.readiness.summary(c.parakeet));
        }
    }
}

TEST(OnboardingSetupPages, PermissionRows) {
    const auto missing = accessibilityPermissionRow(false);
    EXPECT_EQ(missing.status, "Needed");
    EXPECT_EQ(missing.actionTitle, "Grant");
    EXPECT_EQ(missing.actionIcon, "lock.shield");
    const auto present = accessibilityPermissionRow(true);
    EXPECT_EQ(present.status, "Ready");
    EXPECT_EQ(present.actionTitle, "Re-check");
    // The microphone row offers no action in either state, and without access it says "On demand"
    // where accessibility says "Needed".
    for (bool granted : {true, false}) {
        EXPECT_EQ(microphonePermissionRow(granted).actionTitle, std::nullopt) << "never a button";
    }
    EXPECT_EQ(microphonePermissionRow(false).status, "On demand");
    EXPECT_EQ(translationPairLabel("English", "Spanish"), "English <-> Spanish");
}

// The setup speaks of this desktop: no menu bar, and no permission it does not have.
TEST(OnboardingSetupPages, TheTextsNameNothingOfAnotherDesktop) {
    EXPECT_EQ(kOnboardingPermissionsNote,
              "Accessibility is used to read the current selection and return a reviewed edit. "
              "Murla does not capture the screen or read your contacts, calendar, or other files.");
    // Gathers the fixed texts of the setup pages into one list. A new text constant is covered by
    // the search below only if it is added here.
    std::vector<std::string> texts{
        std::string(kOnboardingPermissionsNote), std::string(kOnboardingProcessingIntro),
        std::string(kOnboardingWelcomeNote), std::string(kOnboardingTryIntro),
        std::string(kOnboardingCompatibilityNote)};
    for (const auto& line : kOnboardingWelcomeLines) {
        texts.emplace_back(line.text);
    }
    // Takes in all four pairs of mode and track, because the summary differs between them and a
    // foreign term could sit in just one.
    for (const auto mode : {ProcessingMode::cloud, ProcessingMode::local}) {
        for (const auto track : {T::cloud, T::local}) {
            texts.emplace_back(successProcessingSummary(mode, track));
        }
    }
    for (const std::string& text : texts) {
        // The search is case-sensitive and matches parts of words, so "Command" is rejected while
        // a lower-case "command" passes, and "Mac" would also be found at the start of a longer
        // word.
        for (const char* foreign : {"menu bar", "Mac", "Screen Recording", "Full Disk Access",
                                    "System Settings", "Command", "Finder", "Keychain"}) {
            EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << " in: " << text;
        }
    }
}

} // namespace
} // namespace murla
