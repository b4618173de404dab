/*
 * Checks a usage ledger from single events up to the file that holds them. An event derives its
 * own label, summary and latency bucket; a snapshot folds a list of events into totals and groups
 * without touching the disk; the store keeps events newest first in a JSON file. Clamping of
 * negative counts happens in make, not in the store, which writes and reads values as they are.
 * The store tests use a temporary folder and a clock set by hand, whose time shows up in the name
 * of a ledger that was set aside.
 */
#include "core/storage/UsageLedger.hpp"
#include "base/Json.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The date is fixed and the id is random, so two events with the same kind are still unequal.
UsageLedgerEvent eventOf(std::string kind, std::optional<ProcessingMode> mode = std::nullopt) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = Timestamp(std::chrono::seconds(1'800'000'000));
    event.kind = std::move(kind);
    event.mode = mode;
    return event;
}

// Each bucket includes its lower bound and excludes its upper one: 499 is still "<500ms" while 500
// starts the next. A missing or negative latency has no bucket, whereas 0 is a real measurement.
TEST(UsageLedgerEventTest, LatencyBuckets) {
    struct Case {
        std::optional<std::int64_t> milliseconds;
        std::optional<std::string> bucket;
    };
    for (const Case& c :
         {Case{std::nullopt, std::nullopt}, Case{-1, std::nullopt}, Case{0, "<500ms"},
          Case{499, "<500ms"}, Case{500, "500ms-1.5s"}, Case{1499, "500ms-1.5s"},
          Case{1500, "1.5s-5s"}, Case{4999, "1.5s-5s"}, Case{5000, "5s+"}}) {
        EXPECT_EQ(UsageLedgerEvent::latencyBucketFor(c.milliseconds), c.bucket)
            << c.milliseconds.value_or(-999);
    }
}

TEST(UsageLedgerEventTest, LabelsAndSummaries) {
    auto event = eventOf("rewrite.cloud", ProcessingMode::cloud);
    EXPECT_EQ(event.providerModelLabel(), std::nullopt);
    // The mode is cloud, yet the summary says local: the wording follows contentLeftDevice, not
    // the mode.
    EXPECT_EQ(event.metadataSummary(), "Local metadata");
    event.contentLeftDevice = true;
    EXPECT_EQ(event.metadataSummary(), "Cloud metadata");

    event.model = Text("gpt");
    EXPECT_EQ(event.providerModelLabel(), std::nullopt); // no provider, no label
    event.provider = Text("murla");
    EXPECT_EQ(event.providerModelLabel(), "murla/gpt");
    // An empty model counts as absent, so the label has no trailing slash.
    event.model = Text("");
    EXPECT_EQ(event.providerModelLabel(), "murla");

    // Parts that are set are joined in a fixed order. Text units are "unit" for 1 and "units" for
    // 2, but the word estimate stays "words" even for 1.
    event.cloudEditUnits = 1;
    event.voiceSeconds = 9;
    event.wordEstimate = 1;
    EXPECT_EQ(event.metadataSummary(), "murla - 1 text unit - 9s audio - ~1 words");
    event.cloudEditUnits = 2;
    // A cloud voice figure takes the place of the plain one: "9s audio" gives way to "7s voice
    // debit", although voiceSeconds is still 9.
    event.cloudVoiceSeconds = 7;
    event.cloudVoicePolishUnits = 1;
    event.styleRefinementMessages = 3;
    event.latencyBucket = "<500ms";
    event.errorClass = "timeout";
    EXPECT_EQ(event.metadataSummary(), "murla - 2 text units - 7s voice debit - 1 polish unit - "
                                       "3 style messages - ~1 words - <500ms - timeout");

    auto negative = eventOf("x");
    negative.inputCharacterCount = -4;
    negative.cloudVoicePolishUnits = -1;
    // make raises negative counts to 0, so one bad event cannot lower a total.
    const auto made = UsageLedgerEvent::make(negative);
    EXPECT_EQ(made.inputCharacterCount, 0);
    EXPECT_EQ(made.cloudVoicePolishUnits, 0);
}

TEST(UsageLedgerSnapshotTest, TotalsGroupsAndOrder) {
    EXPECT_EQ(UsageLedgerSnapshot::of({}), UsageLedgerSnapshot{});

    auto a1 = eventOf("a", ProcessingMode::cloud);
    a1.provider = Text("zeta");
    a1.cloudEditUnits = 2;
    a1.latencyBucket = "5s+";
    auto a2 = a1;
    a2.model = Text(""); // empty and absent models share a group
    a2.cloudEditUnits = 3;
    // A bucket name outside the known set must still be counted and listed, not dropped.
    a2.latencyBucket = "weird";
    auto b = eventOf("b", ProcessingMode::local);
    b.provider = Text("alpha");
    b.model = Text("m");
    b.latencyBucket = "<500ms";
    // An empty error class is no error, so c is the one event behind errorEvents being 1.
    b.errorClass = "";
    auto c = eventOf("c");
    c.provider = Text("beta");
    c.contentLeftDevice = true;
    c.errorClass = "http_500";
    c.latencyBucket = "<500ms";
    c.inputCharacterCount = 10;
    auto d = eventOf("d");
    d.wordEstimate = 4; // no provider: totals only

    const auto snapshot = UsageLedgerSnapshot::of({a1, b, a2, c, d});
    EXPECT_EQ(snapshot.totalEvents, 5);
    // Cloud and local follow the mode, and an event without one counts as local: a1 and a2 are
    // cloud; b, c and d are local. c left the device and is still local here.
    EXPECT_EQ(snapshot.cloudEvents, 2);
    EXPECT_EQ(snapshot.localEvents, 3);
    EXPECT_EQ(snapshot.contentLeftDeviceEvents, 1);
    EXPECT_EQ(snapshot.errorEvents, 1);
    EXPECT_EQ(snapshot.cloudEditUnits, 5);
    EXPECT_EQ(snapshot.inputCharacterCount, 10);
    EXPECT_EQ(snapshot.wordEstimate, 4);

    // Three groups from five events: a1 and a2 merge, with 2 + 3 = 5 units, and d has no provider.
    // The group with two events comes first; alpha and beta have one each and follow by name.
    ASSERT_EQ(snapshot.providerModelUsage.size(), 3u);
    EXPECT_EQ(snapshot.providerModelUsage[0].provider, "zeta");
    EXPECT_EQ(snapshot.providerModelUsage[0].count, 2);
    EXPECT_EQ(snapshot.providerModelUsage[0].cloudEditUnits, 5);
    EXPECT_EQ(snapshot.providerModelUsage[0].id(), "zeta::");
    EXPECT_EQ(snapshot.providerModelUsage[1].label(), "alpha/m");
    EXPECT_EQ(snapshot.providerModelUsage[2].label(), "beta");

    // After the name come the total, the local count and the cloud count. b and c give "<500ms"
    // its 2, 2, 0, and d appears in no row because it has no bucket.
    ASSERT_EQ(snapshot.latencyBuckets.size(), 3u);
    EXPECT_EQ(snapshot.latencyBuckets[0], (UsageLatencyBucketTotal{"<500ms", 2, 2, 0}));
    EXPECT_EQ(snapshot.latencyBuckets[1], (UsageLatencyBucketTotal{"5s+", 1, 0, 1}));
    EXPECT_EQ(snapshot.latencyBuckets[2], (UsageLatencyBucketTotal{"weird", 1, 0, 1}));
}

class UsageLedgerStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared before the store because members are built in declaration order and the store is
    // given this clock.
    ManualClock clock;
    UsageLedgerStore store{dir / "usage" / "ledger.json", RealFileSystem::shared(), clock};
};

TEST_F(UsageLedgerStoreTest, AppendsNewestFirstWithinTheLimit) {
    EXPECT_TRUE(store.load().empty());
    std::vector<UsageLedgerEvent> appended;
    // One event more than the limit of 500, each a second later than the last. The first one falls
    // out, so appended[1] is the last one loaded.
    for (int i = 0; i < 501; ++i) {
        auto event = eventOf("e" + std::to_string(i));
        event.date += std::chrono::seconds(i);
        appended.push_back(event);
        store.append(event, 500);
    }
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 500u);
    EXPECT_EQ(loaded.front(), appended.back());
    EXPECT_EQ(loaded.back(), appended[1]);

    // A limit of zero or less still keeps the event just appended, so recording never ends with an
    // empty ledger.
    for (std::int64_t limit : {0, -3}) {
        const auto kept = store.append(eventOf("only"), limit).events;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].kind, "only");
    }
    store.clear();
    EXPECT_FALSE(fs::exists(store.fileURL()));
    // Clearing again, with no file left, must not throw.
    store.clear();
}

TEST_F(UsageLedgerStoreTest, StoredValuesAreKeptAndRequiredKeysEnforced) {
    auto negative = eventOf("n");
    // The event skips make, so the -5 must come back unchanged: the store does not correct what it
    // is given.
    negative.voiceSeconds = -5;
    store.append(negative, 10);
    EXPECT_EQ(store.load()[0].voiceSeconds, -5);

    OrderedJson stored = parseJson(test::readFileForTest(store.fileURL()));
    // The ledger is still valid JSON, but an absent key is an error and is not read as zero.
    stored[0].erase("wordEstimate");
    test::writeFileForTest(store.fileURL(), encodeJson(stored));
    EXPECT_THROW(store.load(), DecodingError);
}

TEST_F(UsageLedgerStoreTest, ACorruptLedgerIsSetAsideAndRecordingGoesOn) {
    test::writeFileForTest(store.fileURL(), "{ not a ledger");
    // Set before the append, because the moment of setting the file aside goes into its new name.
    clock.set(Timestamp(std::chrono::seconds(1'800'000'000)));
    const auto result = store.append(eventOf("after"), 500);
    ASSERT_TRUE(result.setAsideCorruptFile);
    // The suffix is the clock's 1,800,000,000 seconds as a compact UTC time. The original name
    // stays in front, and the unreadable bytes are kept unchanged for recovery.
    EXPECT_EQ(result.setAsideCorruptFile->filename(), "ledger.json.corrupt-20270115T080000Z");
    EXPECT_EQ(test::readFileForTest(*result.setAsideCorruptFile), "{ not a ledger");
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(store.load(), result.events);
}

} // namespace
} // namespace murla
