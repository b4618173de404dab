/*
 * Checks the conditions a local model must meet before use, namely free disk space, memory and
 * processor type, and then the values that govern warm-up and unloading. Each validate method
 * returns quietly or throws a LocalModelResourcePreflightError, which carries a case and a message
 * for the user. Disk and memory figures are passed in, so the limits can be tested exactly, while
 * a separate test calls the functions that measure the real ones.
 */
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelWarmup.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Case = LocalModelResourcePreflightError::Case;

// Replaces the real disk query with a fixed answer for any path; nullopt plays a volume whose free
// space cannot be determined.
LocalModelResourcePreflight::DiskProbe reporting(std::optional<std::int64_t> bytes) {
    return [bytes](const std::filesystem::path&) { return bytes; };
}

TEST(LocalModelResourcePreflight, DiskSpaceNeedsTheModelPlusTheMargin) {
    const auto preflight = LocalModelResourcePreflight::standard();
    const std::int64_t size = 2'000'000'000;
    // The margin is 512 MiB, so 2,536,870,912 bytes are required. Exactly that much passes, and
    // one byte less is refused further down.
    const std::int64_t required = size + 536'870'912;
    EXPECT_NO_THROW(preflight.validateDiskSpace(size, "/models", reporting(required)));
    // Unknown free space does not block the model.
    EXPECT_NO_THROW(preflight.validateDiskSpace(size, "/models", reporting(std::nullopt)));
    // A negative size counts as nothing.
    EXPECT_NO_THROW(preflight.validateDiskSpace(-5, "/models", reporting(536'870'912)));
    try {
        preflight.validateDiskSpace(size, "/models", reporting(required - 1));
        // Reached only if nothing was thrown; without it a check that wrongly passes would go
        // unnoticed.
        FAIL();
    } catch (const LocalModelResourcePreflightError& error) {
        EXPECT_EQ(error,
                  LocalModelResourcePreflightError::insufficientDiskSpace(required, required - 1));
        // The two figures differ by one byte, so both are shown as 2.54 GB.
        EXPECT_EQ(error.userMessage(),
                  "Not enough free disk space for this local model. Murla needs "
                  "2.54 GB available; this volume reports 2.54 GB.");
    }
}

TEST(LocalModelResourcePreflight, ByteCountsReadLikeTheFileBrowser) {
    // Units are decimal: 1 MB is 1,000,000 bytes. MB shows up to one decimal and GB up to two,
    // with trailing zeros dropped, so 1,073,741,824 reads 1.07 GB and not 1 GB. 999,949,999 is the
    // last count that still rounds to 999.9 MB.
    const std::vector<std::pair<std::int64_t, std::string>> rows{
        {0, "0 KB"},
        {536'870'912, "536.9 MB"},
        {1'000'000, "1 MB"},
        {999'949'999, "999.9 MB"},
        {1'073'741'824, "1.07 GB"},
        {2'000'000'000, "2 GB"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(formatByteCountMBGB(bytes), text) << bytes;
    }
}

TEST(LocalModelResourcePreflight, FreeSpaceOfAFolderNotCreatedYetIsItsAncestors) {
    test::TempDir dir;
    const auto existing = LocalModelResourcePreflight::availableDiskBytes(dir.path());
    ASSERT_TRUE(existing.has_value());
    // Neither `models` nor `rewrite` exists, so the query has to fall back to a parent folder that
    // does.
    const auto missing = LocalModelResourcePreflight::availableDiskBytes(dir / "models/rewrite");
    ASSERT_TRUE(missing.has_value());
    // Same volume; other processes may write in between, so only the order of magnitude holds.
    EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*existing), 1e9);
    EXPECT_TRUE(LocalModelResourcePreflight::physicalMemoryBytes().has_value());
}

TEST(LocalModelResourcePreflight, MemoryNeedsTheModelPlusTheMargin) {
    const auto preflight = LocalModelResourcePreflight::standard();
    const std::uint64_t eightGiB = 8ULL << 30;
    // An absent, zero or negative need skips the check, which is why a computer with a single byte
    // of memory passes.
    for (std::optional<std::int64_t> need :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
          std::optional<std::int64_t>(-3)}) {
        EXPECT_NO_THROW(preflight.validateMemory(need, 1));
    }
    // The margin is 512 MB: 7680 + 512 = 8192 MB just fits into 8 GiB, while the 8192 tried next
    // needs 8704.
    EXPECT_NO_THROW(preflight.validateMemory(7680, eightGiB));
    try {
        preflight.validateMemory(8192, eightGiB);
        FAIL();
    } catch (const LocalModelResourcePreflightError& error) {
        EXPECT_EQ(error.errorCase(), Case::insufficientMemory);
        EXPECT_EQ(error.userMessage(),
                  "This model needs about 8704 MB of memory, but this computer reports 8192 MB. "
                  "Choose a smaller local model or switch to Cloud.");
    }
    // A need near the integer limit saturates instead of wrapping round to a pass.
    EXPECT_THROW(preflight.validateMemory(std::numeric_limits<std::int64_t>::max(), eightGiB),
                 LocalModelResourcePreflightError);
}

TEST(LocalModelResourcePreflight, HardwareCheckNamesTheArchitecture) {
    LocalModelResourcePreflight preflight = LocalModelResourcePreflight::standard();
    EXPECT_NO_THROW(preflight.validateHardware());
    // False marks the computer as unsupported; the name is what the message quotes.
    preflight.hardware = {false, "riscv64"};
    try {
        preflight.validateHardware();
        FAIL();
    } catch (const LocalModelResourcePreflightError& error) {
        EXPECT_EQ(error.errorCase(), Case::unsupportedHardware);
        EXPECT_EQ(error.userMessage(),
                  "Local models run on x86-64 computers. This riscv64 computer should use Cloud "
                  "processing.");
    }
}

TEST(LocalModelWarmup, RawValuesAndIntervals) {
    EXPECT_EQ(parseEnum<LocalModelWarmupTrigger>("model_selection"),
              LocalModelWarmupTrigger::modelSelection);
    for (LocalModelWarmupTrigger trigger : allCases<LocalModelWarmupTrigger>()) {
        EXPECT_EQ(parseEnum<LocalModelWarmupTrigger>(rawValue(trigger)), trigger);
    }
    EXPECT_EQ(parseEnum<LocalModelWarmupTrigger>("Launch"), std::nullopt);

    using P = LocalRewriteKeepLoadedPolicy;
    // Rows follow the declaration order of the policies, because the loop compares them by index.
    // 0 seconds means unloading right after use, while nullopt means there is no idle limit at
    // all.
    const std::vector<std::tuple<P, std::string_view, std::optional<long>>> policies{
        {P::afterUse, "after_use", 0},          {P::fiveMinutes, "5_minutes", 300},
        {P::fifteenMinutes, "15_minutes", 900}, {P::thirtyMinutes, "30_minutes", 1800},
        {P::oneHour, "1_hour", 3600},           {P::fourHours, "4_hours", 14400},
        {P::eightHours, "8_hours", 28800},      {P::untilQuit, "until_quit", std::nullopt},
    };
    // Stops the test on a mismatch, so the loop cannot index past the end of the shorter list.
    ASSERT_EQ(allCases<P>().size(), policies.size());
    for (std::size_t i = 0; i < policies.size(); ++i) {
        const auto& [policy, raw, seconds] = policies[i];
        EXPECT_EQ(allCases<P>()[i], policy);
        EXPECT_EQ(rawValue(policy), raw);
        EXPECT_EQ(LocalRewriteKeepLoaded::restore(raw), policy);
        const auto interval = LocalRewriteKeepLoaded::idleUnloadInterval(policy);
        EXPECT_EQ(interval ? std::optional<long>(interval->count()) : std::nullopt, seconds);
    }
    // An empty or missing setting restores to five minutes, where parseEnum would return nothing.
    EXPECT_EQ(LocalRewriteKeepLoaded::restore(""), P::fiveMinutes);
    EXPECT_EQ(LocalRewriteKeepLoaded::restore(std::nullopt), P::fiveMinutes);
}

TEST(LocalModelWarmup, StatesAndRequestsCompareEveryField) {
    // Each unequal pair differs in one respect: the second text here, the kind of state with the
    // same text next, and the last flag of the request at the end.
    EXPECT_NE(LocalModelWarmupState::ready("m", "a"), LocalModelWarmupState::ready("m", "b"));
    EXPECT_NE(LocalModelWarmupState::skipped("x"), LocalModelWarmupState::failed("x"));
    EXPECT_EQ(LocalModelWarmupState::idle(), LocalModelWarmupState());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_NE((LocalModelWarmupRequest{LocalModelWarmupTrigger::demo, true, false}),
              (LocalModelWarmupRequest{LocalModelWarmupTrigger::demo, true, true}));
}

} // namespace
} // namespace murla
