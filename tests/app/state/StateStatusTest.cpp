/*
 * The tests drive a MurlaAppState built over the fixture's fakes and check its status line, its
 * log of local entries and its usage ledger. recordLocalProcessing inserts into telemetryEvents,
 * and a change of that list trims it to 200 and hands the new entries to the diagnostic sink.
 * recordUsage goes to the sink and to the ledger, and a ledger failure comes back as an entry in
 * the same log. Time moves only through the fake main loop and clock. The ledger list is read
 * after settle(), while sink calls for both kinds have happened when the record call returns.
 */
#include "app/diagnostics/MacDiagnosticRuntime.hpp"
#include "app/diagnostics/UsageErrorClass.hpp"
#include "base/Logger.hpp"
#include "core/api/MurlaAPIError.hpp"

#include "StateFixture.hpp"
#include "support/FailingFileSystem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Fresh random ids keep entry.0 of one call distinct from entry.0 of another, so a second batch
// put in front of an earlier one still counts as new.
std::vector<TelemetryEvent> entries(std::size_t count) {
    std::vector<TelemetryEvent> list;
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(TelemetryEvent{.id = Uuid::random(), .kind = "entry." + std::to_string(i)});
    }
    return list;
}

std::vector<std::string> kindsOf(const std::vector<TelemetryEvent>& list) {
    std::vector<std::string> kinds;
    for (const auto& event : list) {
        kinds.push_back(event.kind);
    }
    return kinds;
}

// The date is fixed and does not follow the fixture's clock, which the last test relies on: such
// an event can fall outside a window opened at clock.now(). The id is new on every call, so two
// events of the same kind still differ.
UsageLedgerEvent usageEvent(std::string kind,
                            std::optional<std::string> errorClass = std::nullopt) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = Timestamp(std::chrono::seconds(1'800'000'000));
    event.kind = std::move(kind);
    event.errorClass = std::move(errorClass);
    return event;
}

class StateStatusTest : public ::testing::Test, protected test::StateFixture {};

TEST_F(StateStatusTest, StatusClearsItselfOnlyWhileStillShown) {
    MurlaAppState& state = make();
    state.showStatus("A");
    // A is due to be cleared at 3 s. B, shown at 1 s, is due at 4 s.
    main.advanceBy(1s);
    state.showStatus("B");
    // Now at 3.5 s, between the two due times. Clearing without a comparison of the text would
    // have wiped B here.
    main.advanceBy(2500ms);
    EXPECT_EQ(state.statusMessage.value(), "B"); // A's timer has run and left B alone
    main.advanceBy(500ms);
    EXPECT_EQ(state.statusMessage.value(), "");

    // The same text twice, 2 s apart: cleared 3 s after the first showing.
    state.showStatus("Same");
    main.advanceBy(2s);
    state.showStatus("Same");
    // This is 2.999 s after the first showing. The second showing does not extend the time,
    // because the first timer finds the text it was set for and clears it.
    main.advanceBy(999ms);
    EXPECT_EQ(state.statusMessage.value(), "Same");
    main.advanceBy(1ms);
    EXPECT_EQ(state.statusMessage.value(), "");

    // A timer that fires after the object is gone does nothing.
    state.showStatus("Late");
    // The local reference hides the fixture's owning pointer, hence this->. From here on the
    // reference dangles and must not be used; the pending timer has to cope with the same loss.
    this->state.reset();
    main.advanceBy(5s);
}

TEST_F(StateStatusTest, LocalEntriesGoWhereTheIndexSaysAndReachTheSink) {
    MurlaAppState& state = make();
    // Entries take their date from this clock, which stands still, so the date can be compared
    // exactly.
    clock.set(Timestamp(std::chrono::seconds(1'900'000'000)));
    state.recordLocalProcessing("first", "a=1");
    state.recordLocalProcessing("newest", "b=2", 0);
    state.recordLocalProcessing("second", "c=3", 1);
    // The list grows as [first], [newest, first], [newest, second, first]. Index 99 is past the
    // end and is clamped, so this entry lands last.
    state.recordLocalProcessing("oldest", "d=4", 99);
    EXPECT_EQ(kindsOf(state.telemetryEvents.value()),
              (std::vector<std::string>{"newest", "second", "first", "oldest"}));
    const TelemetryEvent& entry = state.telemetryEvents.value()[1];
    EXPECT_EQ(entry.summary, "c=3");
    EXPECT_EQ(entry.date, clock.now());
    EXPECT_FALSE(entry.contentLeftDevice);

    // One batch per insertion, in the order of the calls and not in the order of the log.
    ASSERT_EQ(diagnostics.activityBatches.size(), 4u);
    for (const auto& batch : diagnostics.activityBatches) {
        EXPECT_EQ(batch.size(), 1u);
    }
    // Batch 2 belongs to the third call, "second", which sits at position 1 in the log.
    EXPECT_EQ(diagnostics.activityBatches[2][0], entry);
}

TEST_F(StateStatusTest, TheLogKeeps200AndTheSinkSeesATrimAsAnEmptyBatch) {
    MurlaAppState& state = make();
    // Exactly at the limit, so this assignment trims nothing and the next insertion is the first
    // to overflow.
    state.telemetryEvents.set(entries(200));
    // A copy, since the insertion below drops this element from the list.
    const TelemetryEvent oldest = state.telemetryEvents.value().back();
    // Filling the log has itself reached the sink; forget that so the counts below start at zero.
    diagnostics.activityBatches.clear();

    state.recordLocalProcessing("newest", "");
    const auto& log = state.telemetryEvents.value();
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front().kind, "newest");
    EXPECT_NE(log.back(), oldest);
    // The insertion makes 201 entries and the trim cuts them to 200. The trim is a change that
    // adds nothing, so its empty batch arrives first, followed by the one with the new entry.
    ASSERT_EQ(diagnostics.activityBatches.size(), 2u);
    EXPECT_TRUE(diagnostics.activityBatches[0].empty());
    EXPECT_EQ(diagnostics.activityBatches[1], std::vector{log.front()});

    // Removing only: one call with no entries.
    diagnostics.activityBatches.clear();
    // The shortened copy is complete before set() replaces the list that log refers to.
    state.telemetryEvents.set(std::vector<TelemetryEvent>(log.begin() + 1, log.end()));
    EXPECT_EQ(diagnostics.activityBatches, (std::vector<std::vector<TelemetryEvent>>{{}}));

    // Other writers (the cloud flows) insert their own entries; the observer treats them alike.
    diagnostics.activityBatches.clear();
    auto withTwo = state.telemetryEvents.value();
    const auto fresh = entries(2);
    // 199 + 2 = 201, so this overflows by one as well. The trim may add its own empty batch, which
    // is why only the last batch is compared below.
    withTwo.insert(withTwo.begin(), fresh.begin(), fresh.end());
    state.telemetryEvents.set(withTwo);
    EXPECT_EQ(state.telemetryEvents.value().size(), 200u);
    EXPECT_EQ(diagnostics.activityBatches.back(), fresh);
}

TEST_F(StateStatusTest, UsageEventsReachTheSinkAndTheLedger) {
    MurlaAppState& state = make();
    const UsageLedgerEvent quiet = usageEvent("dictation.record", "too_quiet");
    state.recordUsage(quiet);
    state.recordUsage(usageEvent("rewrite.local"));
    settle();
    ASSERT_EQ(diagnostics.usageEvents.size(), 2u);
    EXPECT_EQ(diagnostics.usageEvents[0], MacDiagnosticEvent::fromUsage(quiet));
    ASSERT_EQ(state.usageLedgerEvents.value().size(), 2u);
    // The ledger is newest first, so the event recorded first is at index 1.
    EXPECT_EQ(state.usageLedgerEvents.value()[1], quiet);
    // What is on disk has to match memory, order included.
    EXPECT_EQ(test::Internals::usageLedgerStore(state)->load(), state.usageLedgerEvents.value());
    EXPECT_TRUE(state.telemetryEvents.value().empty());
}

TEST_F(StateStatusTest, AFailingLedgerKeepsTheNewest500InMemoryAndSaysSoEachTime) {
    // Only the atomic write fails; other operations go through to the real file system.
    FailingFileSystem failing(RealFileSystem::shared());
    failing.failOperation(FileOperation::writeAtomic);
    auto parts = collaborators();
    parts.usageLedgerStore =
        std::make_shared<UsageLedgerStore>(UsageLedgerStore::defaultFile(paths), failing, clock);
    // Built directly instead of through make(), because the ledger store among the collaborators
    // has been replaced.
    state = MurlaAppState::make(std::move(parts));

    std::vector<UsageLedgerEvent> recorded;
    for (int i = 0; i < 600; ++i) {
        recorded.push_back(usageEvent("cloud.rewrite"));
        EXPECT_NO_THROW(state->recordUsage(recorded.back()));
    }
    settle();
    const auto& inMemory = state->usageLedgerEvents.value();
    ASSERT_EQ(inMemory.size(), 500u);
    EXPECT_EQ(inMemory.front(), recorded.back());
    // Of 600 events the oldest 100, indices 0 to 99, are dropped, so index 100 is the oldest one
    // left.
    EXPECT_EQ(inMemory.back(), recorded[100]);
    EXPECT_EQ(diagnostics.usageEvents.size(), 600u);

    std::size_t reported = 0;
    for (const auto& batch : diagnostics.activityBatches) {
        // Batches left by trims are empty and add nothing to the count.
        for (const auto& entry : batch) {
            EXPECT_EQ(entry.kind, "usage.ledger.error");
            EXPECT_FALSE(entry.summary.empty());
            ++reported;
        }
    }
    // One report per failed write. The log holds just the last 200 of them, so the full number is
    // visible only at the sink.
    EXPECT_EQ(reported, 600u);
    EXPECT_EQ(state->telemetryEvents.value().size(), 200u);
}

TEST_F(StateStatusTest, ASetAsideLedgerIsReportedByFileNameOnly) {
    test::writeFileForTest(UsageLedgerStore::defaultFile(paths), "{ not a ledger");
    MurlaAppState& state = make();
    const UsageLedgerEvent event = usageEvent("cloud.rewrite");
    state.recordUsage(event);
    settle();
    // The unreadable content is moved aside and the ledger starts empty, so the new event stands
    // alone.
    EXPECT_EQ(state.usageLedgerEvents.value(), std::vector{event});
    ASSERT_EQ(state.telemetryEvents.value().size(), 1u);
    const TelemetryEvent& entry = state.telemetryEvents.value()[0];
    EXPECT_EQ(entry.kind, "usage.ledger.error");
    EXPECT_NE(entry.summary.str().find("ledger.json.corrupt-"), std::string::npos);
    // No slash means the summary carries no directory, which could reveal the user's folder names.
    EXPECT_EQ(entry.summary.str().find('/'), std::string::npos);

    state.recordUsage(usageEvent("cloud.rewrite"));
    settle();
    // The second recording finds a readable ledger, so the count stays at one.
    EXPECT_EQ(state.telemetryEvents.value().size(), 1u);
}

TEST_F(StateStatusTest, ErrorClassIsTheDiagnosticsTable) {
    // An HTTP failure gives the status and the server's own code, joined by a slash. A
    // cancellation has neither and gives its type name.
    EXPECT_EQ(usageErrorClass(
                  MurlaAPIError::httpStatus(500, R"({"error":{"code":"audio_length_mismatch"}})")),
              "http_500/audio_length_mismatch");
    EXPECT_EQ(usageErrorClass(std::make_exception_ptr(CancellationError())), "CancellationError");
}

// The program's sink: every event logs a line, and the store keeps them only inside the window.
TEST_F(StateStatusTest, WithTheRuntimeEntriesAndUsageAreLoggedAndKeptWhileOptedIn) {
    InMemoryPreferences diagnosticsDefaults;
    CapturingLogger logger;
    MacDiagnosticRuntime runtime(MacDiagnosticStore(diagnosticsDefaults), logger);
    // Set before make(), so that the state is built with this sink.
    diagnosticSink = &runtime;
    make();

    state->recordLocalProcessing("selection.capture", "chars=12");
    // The store is not enabled yet: the entry is logged as a line but not kept.
    EXPECT_TRUE(runtime.store().events().empty());

    clock.advance(10s);
    // The window opens at the current clock time, and the next local entry carries that same time,
    // so it is inside.
    runtime.store().enable(MacDiagnosticMode::basic, 3600, clock.now());
    state->recordLocalProcessing("local_voice.error", "the words");
    state->recordUsage(usageEvent("dictation.record", "too_quiet"));
    // Usage events carry their own dates; this one is older than the window.
    ASSERT_EQ(runtime.store().events().size(), 1u);
    EXPECT_EQ(runtime.store().events()[0].stage, MacDiagnosticStage::terminalFailure);

    const auto lines = logger.entries();
    // Three calls, three lines, in call order, whether or not the store kept the event.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].line.find("category=focus outcome=success"), std::string::npos);
    EXPECT_NE(lines[2].line.find("outcome=blocked stage=no_usable_audio reason=too_quiet"),
              std::string::npos);
    state.reset(); // before the runtime it reports to
}

} // namespace
} // namespace murla
