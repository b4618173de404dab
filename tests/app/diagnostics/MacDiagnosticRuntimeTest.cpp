/*
 * Feeds events to the diagnostic runtime and checks the two things a capture does with them. It
 * writes a line for each to the lifecycle log, whether or not diagnostics are enabled, and it
 * offers them to the store, which keeps them once a window is open. The fixture backs the store
 * with in-memory preferences and reads the log back through lines(), so tests see both ends.
 */
#include "app/diagnostics/MacDiagnosticRuntime.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "core/storage/UsageLedger.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace murla {
namespace {

using namespace std::chrono_literals;

const Timestamp kRuntimeStart = Timestamp(std::chrono::seconds(1'740'830'400));

class MacDiagnosticRuntimeTest : public ::testing::Test {
protected:
    InMemoryPreferences defaults;
    CapturingLogger logger;
    // Built from defaults and logger, so it has to stay declared after both: members are
    // constructed in declaration order.
    MacDiagnosticRuntime runtime{MacDiagnosticStore(defaults), logger};

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& entry : logger.entries()) {
            EXPECT_EQ(entry.category, LogCategory::lifecycle);
            EXPECT_EQ(entry.level, LogLevel::info);
            out.push_back(entry.line);
        }
        return out;
    }
};

TEST_F(MacDiagnosticRuntimeTest, LogsEveryEventAndStoresNothingWhileOff) {
    const TelemetryEvent entry{.id = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
                               .date = kRuntimeStart,
                               .kind = "selection.apply.failed.paste_result_unverified",
                               .summary = "what the user selected"};
    runtime.capture({entry}, kRuntimeStart);

    UsageLedgerEvent usage;
    usage.id = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
    usage.date = kRuntimeStart;
    usage.kind = "dictation.record";
    usage.errorClass = "too_quiet";
    // The error class decides the result: too_quiet gives blocked with stage no_usable_audio. Once
    // it is reset below, the same entry as a local rewrite gives success, with stage and reason
    // none.
    runtime.capture(MacDiagnosticEvent::fromUsage(usage), kRuntimeStart);
    usage.kind = "rewrite.local";
    usage.errorClass.reset();
    runtime.capture(MacDiagnosticEvent::fromUsage(usage), kRuntimeStart);

    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "event=3F2504E0-4F89-41D3-9A0C-0305E82C3301 category=apply outcome=failed",
                  "event=00000000-0000-4000-8000-00000000000A category=dictation "
                  "outcome=blocked stage=no_usable_audio reason=too_quiet",
                  "event=00000000-0000-4000-8000-00000000000A category=rewrite "
                  "outcome=success stage=none reason=none",
              }));
    EXPECT_TRUE(defaults.keys().empty());
}

TEST_F(MacDiagnosticRuntimeTest, StoresInsideTheWindowAndDropsStoreErrors) {
    runtime.store().enable(MacDiagnosticMode::basic, 3600, kRuntimeStart);
    const TelemetryEvent entry{
        .id = Uuid::random(), .date = kRuntimeStart + 1s, .kind = "selection.capture"};
    runtime.capture({entry}, kRuntimeStart + 1s);
    runtime.capture(std::vector<TelemetryEvent>{}, kRuntimeStart + 2s);
    ASSERT_EQ(runtime.store().events().size(), 1u);
    EXPECT_EQ(lines().size(), 1u);

    // Not a JSON list, so the store cannot decode it. Both capture forms must swallow that error
    // and leave the bytes as they are, while the log still grows from one line to three.
    defaults.set("murla.diagnostics.events", toBytes("not json"));
    EXPECT_NO_THROW(runtime.capture({entry}, kRuntimeStart + 3s));
    EXPECT_NO_THROW(runtime.capture(MacDiagnosticEvent::fromActivity(entry), kRuntimeStart + 3s));
    // The lines were written before the store failed.
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_EQ(toString(*defaults.data("murla.diagnostics.events")), "not json");
}

} // namespace
} // namespace murla
