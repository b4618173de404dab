/*
 * Exercises the diagnostic store, which keeps consent and events as two separate preference
 * entries. Enabling writes a consent with a start and an expiry and clears old events. A capture
 * then checks that window and either filters and merges the new events or, once the window has
 * lapsed, deletes both entries; a preview reads without deleting. Times are passed in as
 * arguments, so no clock is involved, and the tests look at the raw entries to tell deleted data
 * from data that is merely not returned.
 */
#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

const Timestamp kStoreStart =
    Timestamp(std::chrono::seconds(1'740'830'400)); // 2025-03-01T12:00:00Z

MacDiagnosticEvent diagnostic(Timestamp at,
                              MacDiagnosticCategory category = MacDiagnosticCategory::focus) {
    return MacDiagnosticEvent{.id = Uuid::random(), .timestamp = at, .category = category};
}

// A missing entry gets a marker text of its own, so a failed comparison tells it apart from an
// entry that holds empty text.
std::string storedText(const Preferences& defaults, std::string_view key) {
    const auto data = defaults.data(key);
    return data ? toString(*data) : std::string("<none>");
}

class MacDiagnosticStoreTest : public ::testing::Test {
protected:
    InMemoryPreferences defaults;
    // 500 is the number of events kept; the newest-500 test depends on it.
    MacDiagnosticStore store{
        defaults, "murla.diagnostics.consent", "murla.diagnostics.events", 500, "1.2.3", "45"};

    bool hasConsent() const { return defaults.contains("murla.diagnostics.consent"); }
    bool hasEvents() const { return defaults.contains("murla.diagnostics.events"); }
};

// Basic is cut to one hour and enhanced to one day: 7200 asked for in basic gives 3600, 1e9 in
// enhanced gives 86400. Zero and negative lengths become an empty window rather than an error.
TEST_F(MacDiagnosticStoreTest, WindowLengthIsHeldToTheModesLongest) {
    const std::tuple<MacDiagnosticMode, double, std::chrono::seconds> rows[] = {
        {MacDiagnosticMode::basic, 7200, 3600s},      {MacDiagnosticMode::basic, 3600, 3600s},
        {MacDiagnosticMode::basic, 60, 60s},          {MacDiagnosticMode::enhanced, 7200, 7200s},
        {MacDiagnosticMode::enhanced, 86400, 86400s}, {MacDiagnosticMode::enhanced, 1e9, 86400s},
        {MacDiagnosticMode::enhanced, 0, 0s},         {MacDiagnosticMode::basic, -5, 0s},
    };
    for (const auto& [mode, requested, window] : rows) {
        SCOPED_TRACE(requested);
        store.enable(mode, requested, kStoreStart);
        EXPECT_EQ(store.consent(),
                  (MacDiagnosticConsent{
                      .mode = mode, .enabledAt = kStoreStart, .expiresAt = kStoreStart + window}));
    }
    // The last row asked for basic with -5 seconds, hence the equal start and expiry in the stored
    // text.
    EXPECT_EQ(
        storedText(defaults, "murla.diagnostics.consent"),
        R"({"mode":"basic","enabledAt":"2025-03-01T12:00:00Z","expiresAt":"2025-03-01T12:00:00Z"})");
}

TEST_F(MacDiagnosticStoreTest, AZeroWindowIsNeverActiveAndTheNextCaptureDeletesIt) {
    store.enable(MacDiagnosticMode::enhanced, 0, kStoreStart);
    // Start and expiry are the same moment and the expiry is exclusive, so not even the start
    // itself falls inside.
    EXPECT_FALSE(store.consent()->isActive(kStoreStart));
    EXPECT_THROW(store.preview(kStoreStart), MacDiagnosticBundleError);
    EXPECT_TRUE(hasConsent());
    // The throwing preview left the consent in place; a capture is what removes it.
    store.captureDiagnosticEvents({diagnostic(kStoreStart)}, kStoreStart);
    EXPECT_FALSE(hasConsent());
    EXPECT_FALSE(hasEvents());
}

TEST_F(MacDiagnosticStoreTest, EnablingAgainDeletesStoredEvents) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    store.captureDiagnosticEvents({diagnostic(kStoreStart + 1s)}, kStoreStart + 2s);
    ASSERT_EQ(store.events().size(), 1u);
    // A fresh consent starts with an empty list: the event from second 1 is gone although the new
    // window has the same mode and length.
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart + 3s);
    EXPECT_FALSE(hasEvents());
    EXPECT_TRUE(store.events().empty());
    store.disable();
    EXPECT_FALSE(hasConsent());
    EXPECT_EQ(store.consent(), std::nullopt);
}

TEST_F(MacDiagnosticStoreTest, CaptureKeepsEventsInsideTheWindowOnceEach) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    const auto inside = diagnostic(kStoreStart + 10s);
    // One second before the window opened. The next event lies one second after the capture's own
    // time of 30 s, so it is refused as being in the future, though well inside the window's hour.
    const auto before = diagnostic(kStoreStart - 1s);
    const auto future = diagnostic(kStoreStart + 31s);
    store.captureDiagnosticEvents({inside, before, future}, kStoreStart + 30s);
    // The same event, id included, handed over again leaves a single copy.
    store.captureDiagnosticEvents({inside}, kStoreStart + 40s);
    EXPECT_EQ(store.events(), std::vector{inside});

    // Activity entries are mapped by the activity rule; the same entry twice is stored once.
    const TelemetryEvent entry{.id = Uuid::random(),
                               .date = kStoreStart + 50s,
                               .kind = "cloud_voice.job.error",
                               .summary = "secret words"};
    store.capture({entry}, kStoreStart + 60s);
    store.capture({entry}, kStoreStart + 61s);
    const auto stored = store.events();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], MacDiagnosticEvent::fromActivity(entry));
    EXPECT_EQ(storedText(defaults, "murla.diagnostics.events").find("secret"), std::string::npos);
}

TEST_F(MacDiagnosticStoreTest, KeepsTheNewest500AndEqualTimesKeepTheirJoinedOrder) {
    store.enable(MacDiagnosticMode::enhanced, 86400, kStoreStart);
    std::vector<MacDiagnosticEvent> batch;
    // One more than the limit, all at the same second, so the order given alone decides which one
    // goes: batch[0].
    for (int i = 0; i < 501; ++i) {
        batch.push_back(diagnostic(kStoreStart + 5s));
    }
    store.captureDiagnosticEvents(batch, kStoreStart + 10s);
    auto stored = store.events();
    ASSERT_EQ(stored.size(), 500u);
    // The one given first counts as the oldest.
    EXPECT_EQ(stored.front(), batch[1]);
    EXPECT_EQ(stored.back(), batch[500]);

    // An earlier event that arrives later sorts before them and is the one dropped; a later
    // one pushes out the oldest of the equal ones.
    const auto earlier = diagnostic(kStoreStart + 1s);
    const auto later = diagnostic(kStoreStart + 9s);
    // 500 stored plus 2 new make 502, so two go from the old end: earlier, which sorts first, and
    // then batch[1]. That leaves batch[2] in front.
    store.captureDiagnosticEvents({later, earlier}, kStoreStart + 10s);
    stored = store.events();
    ASSERT_EQ(stored.size(), 500u);
    EXPECT_EQ(stored.front(), batch[2]);
    EXPECT_EQ(stored.back(), later);
}

TEST_F(MacDiagnosticStoreTest, LapsedWindowDeletesOnCaptureButNotOnPreview) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    store.captureDiagnosticEvents({diagnostic(kStoreStart + 1s)}, kStoreStart + 1s);
    const Timestamp afterExpiry = kStoreStart + 3601s;

    EXPECT_THROW(store.preview(afterExpiry), MacDiagnosticBundleError);
    EXPECT_TRUE(hasConsent());
    EXPECT_TRUE(hasEvents());

    // A capture after expiry deletes both entries without raising an error, and its own event is
    // not kept.
    EXPECT_NO_THROW(store.captureDiagnosticEvents({diagnostic(afterExpiry)}, afterExpiry));
    EXPECT_FALSE(hasConsent());
    EXPECT_FALSE(hasEvents());

    // Off stays off.
    EXPECT_NO_THROW(store.capture(std::vector<TelemetryEvent>{}, afterExpiry));
    EXPECT_FALSE(hasConsent());
    try {
        store.preview(afterExpiry);
        FAIL();
    } catch (const MacDiagnosticBundleError& error) {
        EXPECT_EQ(error.userMessage(), "Diagnostics are off or the opt-in window has expired.");
    }
}

TEST_F(MacDiagnosticStoreTest, ExpiryIsExclusiveAndAClockSetBackCountsAsLapsed) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    const auto consent = *store.consent();
    EXPECT_TRUE(consent.isActive(kStoreStart));
    EXPECT_TRUE(consent.isActive(kStoreStart + 3599s));
    EXPECT_FALSE(consent.isActive(kStoreStart + 3600s));
    EXPECT_FALSE(consent.isActive(kStoreStart - 1s));

    store.captureDiagnosticEvents({diagnostic(kStoreStart + 100s)}, kStoreStart + 200s);
    // Back within the window but before the stored event: the event no longer fits.
    store.captureDiagnosticEvents({diagnostic(kStoreStart + 20s)}, kStoreStart + 50s);
    ASSERT_EQ(store.events().size(), 1u);
    EXPECT_EQ(store.events()[0].timestamp, kStoreStart + 20s);

    // Now is before the window opened, so the consent counts as lapsed; an empty batch is enough
    // to trigger the deletion.
    store.captureDiagnosticEvents({}, kStoreStart - 1s);
    EXPECT_FALSE(hasConsent());
    EXPECT_FALSE(hasEvents());
}

TEST_F(MacDiagnosticStoreTest, PreviewCountsAndListsDistinctLabels) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    // With nothing captured yet the preview still succeeds, and the fields not named here keep
    // their defaults.
    EXPECT_EQ(store.preview(kStoreStart),
              (MacDiagnosticPreviewSummary{
                  .redactionStatement =
                      "Only timestamps, bounded categories, stages, outcomes, reason codes, and "
                      "whether content left the device. No selected text, document names, URLs, "
                      "clipboard data, prompts, credentials, audio, or file contents."}));

    // c sets no stage, so three events give two stages, and its category repeats a's. Each label
    // is listed once, in alphabetical and not in event order. b and c keep the default outcome,
    // success.
    auto a = diagnostic(kStoreStart + 1s, MacDiagnosticCategory::rewrite);
    a.outcome = MacDiagnosticOutcome::failed;
    a.stage = MacDiagnosticStage::uploadStarted;
    auto b = diagnostic(kStoreStart + 2s, MacDiagnosticCategory::apply);
    b.stage = MacDiagnosticStage::completed;
    auto c = diagnostic(kStoreStart + 3s, MacDiagnosticCategory::rewrite);
    store.captureDiagnosticEvents({a, b, c}, kStoreStart + 3s);
    const auto summary = store.preview(kStoreStart + 3s);
    EXPECT_EQ(summary.eventCount, 3);
    EXPECT_EQ(summary.categories, (std::vector<std::string>{"apply", "rewrite"}));
    EXPECT_EQ(summary.outcomes, (std::vector<std::string>{"failed", "success"}));
    EXPECT_EQ(summary.stages, (std::vector<std::string>{"completed", "upload_started"}));
    // Events stored later than "now" are left out of the count.
    EXPECT_EQ(store.preview(kStoreStart + 2s).eventCount, 2);
}

TEST_F(MacDiagnosticStoreTest, UndecodableEntriesFailAndDeleteNothing) {
    // An unreadable consent is an error and not the same as off: treating it as off would have the
    // capture delete the entry.
    defaults.set("murla.diagnostics.consent", toBytes("{\"mode\":\"verbose\"}"));
    EXPECT_THROW(store.consent(), DecodingError);
    EXPECT_THROW(store.captureDiagnosticEvents({diagnostic(kStoreStart)}, kStoreStart),
                 DecodingError);
    EXPECT_THROW(store.preview(kStoreStart), DecodingError);
    EXPECT_THROW(store.archive(kStoreStart), DecodingError);
    EXPECT_TRUE(hasConsent());

    // A value of another kind does not decode either.
    defaults.set("murla.diagnostics.consent", "basic");
    EXPECT_THROW(store.consent(), DecodingError);
    EXPECT_TRUE(hasConsent());

    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    // The category camera is not a known label. One such event makes the whole list undecodable,
    // and the capture must leave it in place instead of overwriting it with the new event.
    defaults.set("murla.diagnostics.events",
                 toBytes(R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
                         R"("timestamp":"2025-03-01T12:00:01Z","category":"camera",)"
                         R"("outcome":"success","contentLeftDevice":false}])"));
    EXPECT_THROW(store.captureDiagnosticEvents({diagnostic(kStoreStart + 1s)}, kStoreStart + 1s),
                 DecodingError);
    EXPECT_THROW(store.preview(kStoreStart + 1s), DecodingError);
    EXPECT_TRUE(hasEvents());
    // Enabling recovers.
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart + 2s);
    EXPECT_NO_THROW(
        store.captureDiagnosticEvents({diagnostic(kStoreStart + 2s)}, kStoreStart + 2s));
}

TEST_F(MacDiagnosticStoreTest, StoredListIsSortedJsonWithWholeSecondDates) {
    store.enable(MacDiagnosticMode::basic, 3600, kStoreStart);
    // Given first but stored second. Its 2.7 s is cut to 12:00:02, not rounded up to 12:00:03.
    auto late = diagnostic(kStoreStart + 2s + 700ms);
    auto early = diagnostic(kStoreStart + 1s);
    early.reasonCode = "http_503";
    store.captureDiagnosticEvents({late, early}, kStoreStart + 3s);
    const std::string text = storedText(defaults, "murla.diagnostics.events");
    EXPECT_EQ(text, "[" + encodeJson(toJson(early)) + "," + encodeJson(toJson(late)) + "]");
    EXPECT_NE(text.find("\"2025-03-01T12:00:02Z\""), std::string::npos);
}

} // namespace
} // namespace murla
