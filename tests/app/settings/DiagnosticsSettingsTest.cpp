/*
 * Drives the diagnostics section through opting in, previewing, exporting and turning off, over a
 * store whose preferences can be made to fail. Time comes from a manual clock, so the end of an
 * opt-in window can be computed exactly and passed at will. Each step is judged by the consent and
 * message the section then holds, and failures also by the entries it sends to the activity
 * callback. An export takes two calls: prepareExport() hands out the bundle, and finishExport() is
 * told how writing it went.
 */
#include "app/settings/DiagnosticsSettings.hpp"

#include "app/diagnostics/MacDiagnosticExportCopy.hpp"
#include "base/Clock.hpp"
#include "base/Preferences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace murla {
namespace {

using namespace std::chrono_literals;
namespace section = diagnostics_section;

// Preferences whose writes fail while `failing` is set, as a full disk would.
class FlakyPreferences final : public MapPreferences {
public:
    // Read at each write, so a test can let one step succeed and make the next one fail on the
    // same store.
    bool failing = false;

private:
    // The error carries the file name diagnostics.json, which the tests look for in the activity
    // entries to prove that the cause got through.
    void persist(const PreferenceMap&) override {
        if (failing) {
            throw PreferencesError(PreferencesError::Case::writeFailed, "diagnostics.json",
                                   "disk full");
        }
    }
};

// The time formatter handed to summary(). It gives whole seconds since the epoch, so the expected
// texts do not depend on the machine's time zone and two different ends cannot look alike.
std::string hhmm(Timestamp time) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

// Declaration order matters: the store is built on `defaults`, and the section on the store and
// the clock, so each must exist before its user and outlive it.
class DiagnosticsSettingsTest : public ::testing::Test {
protected:
    ManualClock clock;
    FlakyPreferences defaults;
    MacDiagnosticStore store{defaults};
    std::vector<TelemetryEvent> activity;
    std::vector<std::pair<std::string, std::string>> recorded;
    // The callbacks capture the fixture, not copies of its lists, so the section sees `activity`
    // as it is at the time of the call and its entries land in `recorded`.
    DiagnosticsSettings section{&store, clock, [this] { return activity; },
                                [this](const std::string& kind, const std::string& summary) {
                                    recorded.emplace_back(kind, summary);
                                }};
};

// Nothing was ever stored, so loading finds no consent and there is no preview to build. Turning
// off is still accepted and confirmed in that state.
TEST_F(DiagnosticsSettingsTest, NoConsentReadsOffAndTurningOffStillReports) {
    section.loadConsent();
    section.refreshPreview();
    EXPECT_EQ(section.consent(), std::nullopt);
    EXPECT_FALSE(section.isActive());
    EXPECT_EQ(section.preview(), std::nullopt);
    EXPECT_EQ(section::summary(section.consent(), clock.now(), hhmm), "Off");
    section.turnOffAndClear();
    EXPECT_EQ(section.message(), "Diagnostics are off and logs were cleared.");
}

// The window includes its start and excludes its end: from now to now + 1s is active, while one
// that ends exactly now is over.
TEST_F(DiagnosticsSettingsTest, ActiveOnlyFromItsStartUntilBeforeItsEnd) {
    const Timestamp now = clock.now();
    const auto consent = [&](Timestamp from, Timestamp to) {
        return std::optional<MacDiagnosticConsent>(
            MacDiagnosticConsent{MacDiagnosticMode::enhanced, from, to});
    };
    EXPECT_FALSE(section::isActive(consent(now + 1s, now + 1h), now)) << "starts in the future";
    EXPECT_FALSE(section::isActive(consent(now - 1h, now), now)) << "ends now";
    EXPECT_TRUE(section::isActive(consent(now, now + 1s), now));
    EXPECT_EQ(section::summary(consent(now - 1h, now + 2h), now, hhmm),
              "Enhanced until " + hhmm(now + 2h));
}

// enable() leaves consent and preview up to date by itself; the test calls neither loadConsent()
// nor refreshPreview() before reading them.
TEST_F(DiagnosticsSettingsTest, BasicForOneHourShowsItsEndItsMessageAndAnEmptyPreview) {
    section.enable(MacDiagnosticMode::basic);
    ASSERT_TRUE(section.isActive());
    EXPECT_EQ(section::summary(section.consent(), clock.now(), hhmm),
              "Basic until " + hhmm(clock.now() + 1h));
    EXPECT_EQ(section.message(), "Basic diagnostics enabled for one hour.");
    ASSERT_TRUE(section.preview().has_value());
    // Empty lists are written as "none", and the redaction statement is passed on as the preview
    // gives it.
    EXPECT_EQ(section::previewLines(*section.preview()),
              (section::PreviewLines{"0 redacted events", "Categories: none", "Stages: none",
                                     "Outcomes: none", section.preview()->redactionStatement}));

    // A summary filled in by hand, to show how several categories are joined without having to log
    // events first.
    MacDiagnosticPreviewSummary one;
    one.eventCount = 1;
    one.categories = {"dictation", "rewrite"};
    EXPECT_EQ(section::previewLines(one).count, "1 redacted events");
    EXPECT_EQ(section::previewLines(one).categories, "Categories: dictation, rewrite");
}

// A failed save must not leave the section looking enabled: consent stays empty, the screen gets a
// general message, and the cause goes to the activity log only.
TEST_F(DiagnosticsSettingsTest, AnOptInTheStoreCannotSaveSaysSoAndLogsWhy) {
    defaults.failing = true;
    section.enable(MacDiagnosticMode::enhanced);
    EXPECT_EQ(section.message(), "Diagnostics could not be turned on. Try again.");
    EXPECT_EQ(section.consent(), std::nullopt);
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].first, "diagnostics.enable_failed");
    EXPECT_NE(recorded[0].second.find("diagnostics.json"), std::string::npos)
        << "the detail is kept in the activity log: " << recorded[0].second;
    // The same section recovers once writes succeed, and the success adds no entry, so the count
    // stays at one.
    defaults.failing = false;
    section.enable(MacDiagnosticMode::enhanced);
    EXPECT_EQ(section.message(), "Enhanced diagnostics enabled for 24 hours.");
    EXPECT_EQ(recorded.size(), 1U);
}

// Basic lasts one hour, so two hours later the window is closed. prepareExport() notices this
// itself and drops the consent the section was still holding; no reload is needed.
TEST_F(DiagnosticsSettingsTest, AnExportAfterTheWindowClosedSaysSoAndReadsOff) {
    section.enable(MacDiagnosticMode::basic);
    clock.advance(2h);
    EXPECT_EQ(section.prepareExport(), std::nullopt);
    EXPECT_EQ(section.message(), "Diagnostics are off or the opt-in window has expired.");
    EXPECT_EQ(section.consent(), std::nullopt);
    EXPECT_EQ(section::summary(section.consent(), clock.now(), hhmm), "Off");
}

TEST_F(DiagnosticsSettingsTest, AnExportGivesTheBundleThenReportsTheWrite) {
    section.enable(MacDiagnosticMode::basic);
    const auto bundle = section.prepareExport();
    ASSERT_TRUE(bundle.has_value());
    EXPECT_FALSE(bundle->empty());
    // A null exception pointer means that the file was written. Exporting does not end the opt-in.
    section.finishExport(nullptr);
    EXPECT_EQ(section.message(), "Diagnostic ZIP exported for your review.");
    EXPECT_TRUE(section.isActive());
}

// A failure names no file on screen; the activity log keeps what happened.
TEST_F(DiagnosticsSettingsTest, FailuresToTurnOffOrExportSaySoWithoutTheirDetail) {
    section.enable(MacDiagnosticMode::basic);
    // Starts the list afresh, so that entries 0 and 1 below are the two failures, in the order
    // they happen.
    recorded.clear();
    section.finishExport(std::make_exception_ptr(
        std::runtime_error("/home/ada/Private/Murla-Diagnostics.zip: No space left on device")));
    EXPECT_EQ(section.message(), "The diagnostic ZIP could not be exported. Try again.");
    EXPECT_TRUE(section.isActive());

    // Set only after enable() has succeeded, so that there is a stored opt-in which turning off
    // then fails to remove.
    defaults.failing = true;
    section.turnOffAndClear();
    EXPECT_EQ(section.message(),
              "Diagnostics could not be turned off, and the logs may still be there. Try again.");

    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(recorded[0].first, "diagnostics.export_failed");
    EXPECT_NE(recorded[0].second.find("Murla-Diagnostics.zip"), std::string::npos)
        << recorded[0].second;
    EXPECT_EQ(recorded[1].first, "diagnostics.disable_failed");
    EXPECT_NE(recorded[1].second.find("diagnostics.json"), std::string::npos) << recorded[1].second;
}

TEST(DiagnosticsSuggestedNameTest, UsesUtcSoJustAfterMidnightEastOfUtcIsThePreviousDay) {
    const char* previous = std::getenv("TZ");
    // Copied at once, because the setenv() call below may invalidate the pointer from getenv().
    // Afterwards `previous` is only tested for null, to tell an unset TZ from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2026-03-10 00:30 in Berlin is 2026-03-09 23:30 UTC.
    const Timestamp time = Timestamp(std::chrono::seconds(1773099000));
    // A name built from local time would read 20260310-003000. This is an EXPECT, so the time zone
    // of the process is restored below even when it fails.
    EXPECT_EQ(MacDiagnosticExportCopy::suggestedFileName(time),
              "Murla-Linux-Diagnostics-20260309-233000.zip");
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

} // namespace
} // namespace murla
