/*
 * Checks the test doubles and the logger that other code leans on: a clock that moves only by
 * hand, a logger that stores its entries, and the system logger when it has to write to stderr.
 * The clock keeps two readings, and only advance() moves both.
 */
#include "base/Clock.hpp"
#include "base/Logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace murla {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, MovesOnlyWhenTold) {
    ManualClock clock;
    const Timestamp start = clock.now();
    const auto monotonicStart = clock.monotonicNow();
    // A fixed start keeps expected times the same from run to run.
    EXPECT_EQ(start, Timestamp(std::chrono::seconds(1'800'000'000)));
    EXPECT_EQ(clock.now(), start);

    clock.advance(90s);
    EXPECT_EQ(clock.now() - start, 90s);
    EXPECT_EQ(clock.monotonicNow() - monotonicStart, 90s);

    // A wall clock change, backwards even, leaves the monotonic reading alone.
    clock.set(start - 1h);
    EXPECT_EQ(clock.now(), start - 1h);
    EXPECT_EQ(clock.monotonicNow() - monotonicStart, 90s);

    // A negative step would take the monotonic reading backwards, so it is refused; set() is the
    // way to move the wall clock back.
    EXPECT_THROW(clock.advance(-1ms), std::invalid_argument);
    EXPECT_EQ(ManualClock(Timestamp(5s)).now(), Timestamp(5s));
}

TEST(LoggerTest, CapturingLoggerKeepsLinesInOrder) {
    CapturingLogger logger;
    logger.info(LogCategory::network, "request=rewrite status=200 duration_ms=41");
    logger.error(LogCategory::localModel, "decode failed code=-1");
    logger.log(LogCategory::lifecycle, LogLevel::debug, "launch.step=hotkeys");
    const std::vector<CapturingLogger::Entry> expected = {
        {LogCategory::network, LogLevel::info, "request=rewrite status=200 duration_ms=41"},
        {LogCategory::localModel, LogLevel::error, "decode failed code=-1"},
        {LogCategory::lifecycle, LogLevel::debug, "launch.step=hotkeys"},
    };
    EXPECT_EQ(logger.entries(), expected);
}

TEST(LoggerTest, WritesCategoryAndLineToStderrWithoutJournald) {
    // No socket exists at this path, which forces the fallback to stderr.
    SystemLogger logger("/nonexistent/journal/socket");
    ::testing::internal::CaptureStderr();
    // The percent signs must come out unchanged. Used as a format string, the line would make %s
    // and %d read arguments that were never passed.
    logger.error(LogCategory::localModel, "context failed %s %d 100%");
    logger.info(LogCategory::network, "request=usage status=503 duration_ms=7");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "[local-model] context failed %s %d 100%\n"
                       "[network] request=usage status=503 duration_ms=7\n");
}

} // namespace
} // namespace murla
