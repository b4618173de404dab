// Memory of the release program under long use: one program run on the test desktop, a Fix on a
// selection in a Qt window, the review panel, Ctrl+Return and the revision written back, over and
// over. The program's anonymous memory (RssAnon) is read forty times along the way and its slope
// printed for the first and the second half and for the cycles after every bounded collection
// of the program has reached its cap, so a leak shows as a slope that keeps climbing there:
//
//   make bench
//   scripts/test-desktop --microphone none -- build/release/bench/murla_fix_soak_bench
//
// MURLA_SOAK_CYCLES sets the number of cycles (1,000 by default). The rewrite history and the
// usage ledger start full (2,000 and 500 entries), as after long use: the program reads and
// rewrites each whole at every append, so until they reach their caps they would climb on their own
// and hide whether anything else does. The activity log in memory starts empty and fills to its
// 200 entries within the first cycles (each writes a few, one "[lifecycle] event=" line each);
// the slope "after the caps" starts at the first reading after that, so a cap still filling is
// never read as a leak.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "app/state/MurlaAppState.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/UsageLedger.hpp"
#include "support/desktop/DesktopTarget.hpp"
// After gtest (via E2eCase.hpp): Xlib's macros break it.
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using test::eventually;

int cycleCount() {
    const char* cycles = std::getenv("MURLA_SOAK_CYCLES");
    return cycles != nullptr ? std::max(1, std::atoi(cycles)) : 1000;
}

// The process's anonymous resident memory in kB, from /proc/<pid>/status.
std::optional<double> anonymousKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:")) {
            return std::strtod(line.c_str() + 8, nullptr);
        }
    }
    return std::nullopt;
}

struct Reading {
    int cycle;
    double kilobytes;
};

// The readings from the first taken at `cycle` or later.
std::vector<Reading> from(const std::vector<Reading>& readings, int cycle) {
    std::vector<Reading> later;
    std::copy_if(readings.begin(), readings.end(), std::back_inserter(later),
                 [cycle](const Reading& reading) { return reading.cycle >= cycle; });
    return later;
}

// The least-squares slope of the readings in kB per cycle.
double slope(const std::vector<Reading>& readings) {
    if (readings.size() < 2) {
        return 0;
    }
    double cycles = 0;
    double kilobytes = 0;
    for (const Reading& reading : readings) {
        cycles += reading.cycle;
        kilobytes += reading.kilobytes;
    }
    const double n = static_cast<double>(readings.size());
    const double meanCycle = cycles / n;
    const double meanKilobytes = kilobytes / n;
    double covariance = 0;
    double variance = 0;
    for (const Reading& reading : readings) {
        covariance += (reading.cycle - meanCycle) * (reading.kilobytes - meanKilobytes);
        variance += (reading.cycle - meanCycle) * (reading.cycle - meanCycle);
    }
    return variance > 0 ? covariance / variance : 0;
}

class FixSoakBench : public E2eCase {
protected:
    const std::string kOriginal = "teh cat sat on teh mat";

    // The history and the ledger at their caps, with entries like the ones each cycle adds.
    void fillHistoryAndLedger() {
        const Timestamp now = std::chrono::system_clock::now();
        RewriteHistoryStore history(paths());
        for (auto entry = static_cast<int>(RewriteHistoryStore::kMaximumEntries); entry > 0;
             --entry) {
            history.append(RewriteHistoryEntry{.id = Uuid::random(),
                                               .createdAt = now - std::chrono::seconds(entry),
                                               .platform = std::string(kRewriteHistoryPlatform),
                                               .processingMode = "cloud",
                                               .action = "fix",
                                               .inputText = Text(kOriginal),
                                               .outputText = Text(revisedText_),
                                               .provider = Text("e2e"),
                                               .model = Text("e2e-model"),
                                               .sourceApplication = Text("murla_qt_target")},
                           now);
        }
        UsageLedgerStore ledger(UsageLedgerStore::defaultFile(paths()), RealFileSystem::shared());
        for (std::int64_t event = 0; event < MurlaAppState::kUsageLedgerLimit; ++event) {
            ledger.append(
                UsageLedgerEvent::make({.id = Uuid::random(),
                                        .date = now,
                                        .kind = "cloud.rewrite",
                                        .mode = ProcessingMode::cloud,
                                        .contentLeftDevice = true,
                                        .provider = Text("e2e"),
                                        .model = Text("e2e-model"),
                                        .inputCharacterCount = 22,
                                        .outputCharacterCount = 23,
                                        .wordEstimate = 6,
                                        .cloudEditUnits = 1,
                                        .latencyBucket = UsageLedgerEvent::latencyBucketFor(800)}),
                MurlaAppState::kUsageLedgerLimit);
        }
    }

    // One Fix and Accept into `target`; false when the revision was not written (the cycle
    // still counts for memory). A Fix the program did not take up is pressed again (and
    // counted).
    bool fixAndAccept(DesktopTarget& target) {
        target.setText(kOriginal, "view");
        target.focus("view");
        target.select(0, static_cast<int>(kOriginal.size()), "view");
        if (!eventually([&] { return target.isActive(); }, 10s)) {
            return false;
        }
        const std::size_t asked = requests().size();
        bool reached = false;
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
            pressHotKey(XK_e);
            reached = eventually([&] { return requests().size() > asked; }, 5s);
            repeatedFixes_ += reached ? 0 : 1;
        }
        if (!reached || !eventually([&] { return hasMappedWindow(program_->pid()); }, 30s)) {
            return false;
        }
        const std::size_t from = program_->lineCount();
        test::TestKeyboard keyboard;
        keyboard.press(XK_Control_L);
        keyboard.press(XK_Return);
        std::this_thread::sleep_for(test::TestKeyboard::kPersonHold);
        keyboard.release(XK_Return);
        keyboard.release(XK_Control_L);
        const bool written = eventually([&] { return target.text("view") == revisedText_; }, 30s) &&
                             program_->waitForLineFrom(
                                 from, {"[lifecycle]", "category=apply", "outcome=success"}, 30s);
        if (!written) {
            // What the program said about it, to tell a dropped Fix from a cancelled apply.
            const std::vector<std::string> said = program_->lines();
            for (std::size_t line = from; line < said.size(); ++line) {
                if (said[line].find("[lifecycle]") != std::string::npos) {
                    std::printf("    unwritten: %s\n", said[line].c_str());
                }
            }
        }
        // The panel goes either way before the next cycle starts.
        if (!eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s)) {
            test::TestKeyboard().chord({}, XK_Escape);
            eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s);
        }
        // For 0.75 s after an apply the program ignores writing actions (the apply's own key
        // events must not start a new capture); a person takes longer to select new text.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return written;
    }

    // The activity entries the program has logged so far.
    std::size_t activityEntries() const {
        const std::vector<std::string> said = program_->lines();
        return static_cast<std::size_t>(
            std::count_if(said.begin(), said.end(), [](const auto& line) {
                return line.find("[lifecycle] event=") != std::string::npos;
            }));
    }

    int repeatedFixes_ = 0;
    int unwritten_ = 0;
};

TEST_F(FixSoakBench, AnonymousMemoryOverFixCycles) {
    seedCloudWritingActions();
    fillHistoryAndLedger();
    startReady();
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Soak Qt target");
    const int cycles = cycleCount();
    const int readingEvery = std::max(1, cycles / 40);
    // The first cycle after which the activity log was full.
    std::optional<int> capsReached;
    std::vector<Reading> readings;
    const auto read = [&](int cycle) {
        const auto kilobytes = anonymousKilobytes(program_->pid());
        ASSERT_TRUE(kilobytes) << "no RssAnon for the program";
        readings.push_back({cycle, *kilobytes});
        std::printf("  cycle %5d  %9.0f kB\n", cycle, *kilobytes);
        std::fflush(stdout);
    };
    read(0);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        unwritten_ += fixAndAccept(*qt) ? 0 : 1;
        ASSERT_LE(unwritten_, cycles / 10 + 3) << "too many cycles went unwritten; it said:\n"
                                               << program_->standardError();
        if (!capsReached && activityEntries() >= MurlaAppState::kTelemetryEventLimit) {
            capsReached = cycle;
        }
        if (cycle % readingEvery == 0 || cycle == cycles) {
            read(cycle);
        }
    }
    const std::size_t half = readings.size() / 2;
    const std::vector<Reading> first(readings.begin(), readings.begin() + half + 1);
    const std::vector<Reading> second(readings.begin() + half, readings.end());
    std::printf("\n%d Fix and Accept cycles (%d not written, %d Fix presses repeated)\n", cycles,
                unwritten_, repeatedFixes_);
    std::printf("  anonymous memory: %.0f kB at start, %.0f kB at the end\n",
                readings.front().kilobytes, readings.back().kilobytes);
    std::printf("  slope, first half:  %+.2f kB per cycle\n", slope(first));
    std::printf("  slope, second half: %+.2f kB per cycle\n", slope(second));
    if (capsReached) {
        const std::vector<Reading> after = from(readings, *capsReached);
        std::printf("  slope after the caps (activity log full at cycle %d, %zu readings from "
                    "cycle %d): %+.2f kB per cycle\n",
                    *capsReached, after.size(), after.empty() ? 0 : after.front().cycle,
                    slope(after));
    } else {
        std::printf("  the activity log never filled: no slope after the caps\n");
    }
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
