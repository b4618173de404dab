// The waits a person feels, measured on the release program as it runs on the test desktop: the
// program is started with seeded settings, hot keys are pressed as a person presses them
// (modifiers, the key held 150 ms, release), speech is played into the virtual microphone and the
// result is read back from real GTK and Qt windows. Each wait runs at least 15 times, interleaved
// with whisper.cpp transcribing the same take in a fresh process, so both see the same load:
//
//   make bench
//   scripts/test-desktop --microphone none -- build/release/bench/murla_desktop_latency_bench
//
// MURLA_BENCH_RUNS sets the number of runs (at least 15 are reported as enough). Times start when
// the hot key goes down and end when the program's lifecycle line arrives or the window shows the
// text; the program's standard error is read as it writes it.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "app/onboarding/MacOnboardingStep.hpp"
#include "base/Crypto.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/wire/ModelRegistry.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/speech/TinyWhisperModel.hpp"
#include "whisper-helper/WhisperTranscription.hpp"
// After gtest (via E2eCase.hpp): Xlib's macros break it.
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int runCount() {
    const char* runs = std::getenv("MURLA_BENCH_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 15;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The one-minute load average.
double machineLoad() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// Named series of samples, printed as min / median / max in the order they were first recorded.
class Samples {
public:
    void add(const std::string& name, double value) {
        if (!series_.contains(name)) {
            order_.push_back(name);
        }
        series_[name].push_back(value);
    }
    std::optional<double> median(const std::string& name) const {
        const auto found = series_.find(name);
        if (found == series_.end() || found->second.empty()) {
            return std::nullopt;
        }
        return sorted(found->second)[found->second.size() / 2];
    }
    std::optional<double> fastest(const std::string& name) const {
        const auto found = series_.find(name);
        if (found == series_.end() || found->second.empty()) {
            return std::nullopt;
        }
        return sorted(found->second).front();
    }
    void print(const char* unit) const {
        for (const std::string& name : order_) {
            const std::vector<double> values = sorted(series_.at(name));
            std::printf("  %-52s %8.1f %8.1f %8.1f %s  (n=%zu)\n", name.c_str(), values.front(),
                        values[values.size() / 2], values.back(), unit, values.size());
        }
    }

private:
    static std::vector<double> sorted(std::vector<double> values) {
        std::ranges::sort(values);
        return values;
    }
    std::map<std::string, std::vector<double>> series_;
    std::vector<std::string> order_;
};

// Runs a program to its end; the wall time from the spawn to its exit, or nothing when it failed.
std::optional<double> timedRun(const std::vector<std::string>& command,
                               const fs::path& workingDirectory) {
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return millisecondsBetween(started, ended);
}

class DesktopLatencyBench : public E2eCase {
protected:
    void TearDown() override {
        stopAndNoteGap();
        std::printf("\n%s, %d runs; min / median / max\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), runCount());
        samples_.print("ms");
        loads_.print("(1-minute load)");
        printRatios();
        E2eCase::TearDown();
    }

    virtual void printRatios() const {}

    // Quits the program and keeps the longest main-thread gap it reports.
    void stopAndNoteGap() {
        if (!program_ || !program_->running()) {
            return;
        }
        stopCleanly();
        if (const auto line = program_->waitForLineWith({kMainThreadGapLine}, 1s)) {
            const auto at =
                line->find(kMainThreadGapLine) + std::string_view(kMainThreadGapLine).size();
            samples_.add("longest main-thread gap of a program run",
                         std::strtod(line->c_str() + at, nullptr));
        }
    }

    // Super+Shift+`key` as a person presses it; the moment the key went down.
    // When a held key went down and when it came up again.
    struct Press {
        Clock::time_point down;
        Clock::time_point up;
    };
    static Press pressHotKeyHeld(KeySym key) { return pressHeld({XK_Super_L, XK_Shift_L}, key); }
    static Press pressHeld(std::initializer_list<KeySym> modifiers, KeySym key) {
        test::TestKeyboard keyboard;
        for (KeySym modifier : modifiers) {
            keyboard.press(modifier);
        }
        const auto down = Clock::now();
        keyboard.press(key);
        std::this_thread::sleep_for(test::TestKeyboard::kPersonHold);
        keyboard.release(key);
        const auto up = Clock::now();
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            keyboard.release(*it);
        }
        return {down, up};
    }

    // Polls `done` every 2 ms: the moment it first held, or nothing after `timeout`.
    static std::optional<Clock::time_point> whenTrue(const std::function<bool()>& done,
                                                     std::chrono::milliseconds timeout) {
        const auto giveUp = Clock::now() + timeout;
        while (Clock::now() < giveUp) {
            if (done()) {
                return Clock::now();
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    MurlaProcess::ArrivedLine lineFrom(std::size_t from, const std::vector<std::string>& fragments,
                                       std::chrono::milliseconds timeout = 60s) {
        const auto line = program_->waitForLineFrom(from, fragments, timeout);
        if (!line) {
            throw std::runtime_error("the program never said " + fragments.back() + "; it said:\n" +
                                     program_->standardError());
        }
        return *line;
    }

    void noteLoad() { loads_.add("machine load", machineLoad()); }

    Samples samples_;
    Samples loads_;
};

class DictationLatencyBench : public DesktopLatencyBench {
protected:
    static constexpr const char* kPressToRecording = "Dictate press -> recording started";
    static constexpr const char* kStopToStopped = "stop press -> recording stopped";
    static constexpr const char* kTranscriptionStep = "recording stopped -> inserting";
    static constexpr const char* kInsertion = "inserting -> text visible";
    static constexpr const char* kHelper = "murla-whisper-cli alone, same take";
    static constexpr const char* kPlain = "plain whisper.cpp, same take";

    static std::string stopToVisible(DesktopTarget::Toolkit toolkit) {
        return std::string("stop press -> text visible (") +
               (toolkit == DesktopTarget::Toolkit::gtk ? "GTK text view)" : "Qt text edit)");
    }

    static constexpr const char* kModelID = "bench-tiny-whisper.en";

    // The take being recorded, kept under another name so it outlives the program's clean-up.
    std::optional<fs::path> keepTake(int run) const {
        const fs::path kept = root_.path() / ("take-" + std::to_string(run) + ".wav");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(voiceRecordingsFolder(), error)) {
            if (entry.path().extension() == ".wav") {
                fs::remove(kept, error);
                fs::create_hard_link(entry.path(), kept, error);
                if (!error) {
                    return kept;
                }
            }
        }
        return std::nullopt;
    }

    bool recordingsFolderIsEmpty() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(voiceRecordingsFolder(), error)) {
            if (entry.path().extension() == ".wav") {
                return false;
            }
        }
        return true;
    }

    void dictateInto(DesktopTarget& target, const fs::path& phrase, const fs::path& model,
                     int run) {
        target.setText("Note: ", "view");
        target.focus("view");
        target.select(6, 6, "view");
        ASSERT_TRUE(test::eventually([&] { return target.isActive(); }, 10s));
        noteLoad();

        std::size_t from = program_->lineCount();
        const auto pressed = pressHotKeyHeld(XK_d).down;
        const auto started = lineFrom(from, {"[lifecycle]", "stage=recording_started"}, 20s);
        samples_.add(kPressToRecording, millisecondsBetween(pressed, started.arrival));
        const std::optional<fs::path> take = keepTake(run);
        playIntoMicrophone(phrase);

        from = program_->lineCount();
        const auto stopPressed = pressHotKeyHeld(XK_d).down;
        const auto stopped = lineFrom(from, {"[lifecycle]", "stage=recording_stopped"});
        const auto inserting = lineFrom(stopped.index, {"[lifecycle]", "stage=inserting"});
        const auto visible = whenTrue([&] { return target.text("view") == "Note: hello"; }, 180s);
        ASSERT_TRUE(visible) << "the field reads \"" << target.text("view") << "\"";
        samples_.add(kStopToStopped, millisecondsBetween(stopPressed, stopped.arrival));
        samples_.add(kTranscriptionStep, millisecondsBetween(stopped.arrival, inserting.arrival));
        samples_.add(kInsertion, millisecondsBetween(inserting.arrival, *visible));
        samples_.add(stopToVisible(target.toolkit()), millisecondsBetween(stopPressed, *visible));
        // The program is idle again once it has deleted the take.
        ASSERT_TRUE(test::eventually([&] { return recordingsFolderIsEmpty(); }, 30s));

        ASSERT_TRUE(take) << "the take could not be kept";
        const fs::path work = root_.path() / "helper-work";
        fs::create_directories(work);
        const auto helper =
            timedRun({kHelperProgram, "-m", model.string(), "-f", take->string(), "-l", "en",
                      "-otxt", "-of", (work / "transcript").string(), "-nt", "-np"},
                     work);
        ASSERT_TRUE(helper) << "murla-whisper-cli failed on " << *take;
        samples_.add(kHelper, *helper);
        const auto plain = timedRun(
            {kPlainProgram, model.string(), take->string(), std::to_string(helperThreads())}, work);
        if (plain) {
            samples_.add(kPlain, *plain);
        }
        fs::remove(*take);
    }

    // The helper's own thread count, for the plain program.
    static int helperThreads() { return whisperThreadCount(std::thread::hardware_concurrency()); }

    void printRatios() const override {
        const auto step = samples_.median(kTranscriptionStep);
        const auto helper = samples_.median(kHelper);
        if (step && helper) {
            std::printf("  transcription step - helper alone (medians): %+.1f ms (%.2fx)\n",
                        *step - *helper, *step / *helper);
            std::printf("  transcription step - helper alone (fastest): %+.1f ms\n",
                        *samples_.fastest(kTranscriptionStep) - *samples_.fastest(kHelper));
        }
        if (const auto insertion = samples_.median(kInsertion)) {
            std::printf("  insertion beyond the 250 ms settle (median): %+.1f ms\n",
                        *insertion - 250.0);
        }
    }

    static constexpr const char* kHelperProgram = MURLA_WHISPER_HELPER;
    static constexpr const char* kPlainProgram = MURLA_PLAIN_WHISPER;
};

TEST_F(DictationLatencyBench, DictateIntoGtkAndQt) {
    seedLocalDictation();
    // An English-only name, as the starter model has: the program then passes "-l en" and
    // whisper.cpp runs no language detection (a second encoder pass) in either process.
    const fs::path model = installTinyWhisperModel(kModelID);
    startReady();
    const fs::path phrase = speakPhrase(root_.path(), "Hello there, this is a dictation test.");
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Latency GTK target");
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Latency Qt target");
    for (int run = 0; run < runCount(); ++run) {
        for (DesktopTarget* target : {gtk.get(), qt.get()}) {
            dictateInto(*target, phrase, model, run);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

class RewriteLatencyBench : public DesktopLatencyBench {
protected:
    void fixAndAccept(DesktopTarget& target) {
        const std::string original = "teh cat sat on teh mat";
        target.setText(original, "view");
        target.focus("view");
        target.select(0, static_cast<int>(original.size()), "view");
        ASSERT_TRUE(test::eventually([&] { return target.isActive(); }, 10s));
        noteLoad();

        // The window manager maps the panel only once the hot key's grab ends, that is when the
        // key comes up: both ends are kept.
        const Press fix = pressHotKeyHeld(XK_e);
        const auto mapped = whenTrue([&] { return hasMappedWindow(program_->pid()); }, 30s);
        ASSERT_TRUE(mapped) << "no review panel; the program said:\n" << program_->standardError();
        const std::string toolkit = toolkitName(target);
        samples_.add("Fix press -> review panel mapped (" + toolkit + ")",
                     millisecondsBetween(fix.down, *mapped));
        samples_.add("Fix key up -> review panel mapped (" + toolkit + ")",
                     millisecondsBetween(fix.up, *mapped));

        const std::size_t from = program_->lineCount();
        const Press accept = pressHeld({XK_Control_L}, XK_Return);
        const auto written = whenTrue([&] { return target.text("view") == revisedText_; }, 30s);
        ASSERT_TRUE(written) << "the field reads \"" << target.text("view") << "\"";
        const auto verified = lineFrom(from, {"[lifecycle]", "category=apply", "outcome=success"});
        samples_.add("Accept press -> text written (" + toolkit + ")",
                     millisecondsBetween(accept.down, *written));
        samples_.add("Accept key up -> text written (" + toolkit + ")",
                     millisecondsBetween(accept.up, *written));
        samples_.add("Accept press -> write verified (" + toolkit + ")",
                     millisecondsBetween(accept.down, verified.arrival));
        ASSERT_TRUE(test::eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s));
    }

    static const char* toolkitName(const DesktopTarget& target) {
        return target.toolkit() == DesktopTarget::Toolkit::gtk ? "GTK" : "Qt";
    }
};

// A program of its own for each run: after an Accept the program still restores the user's
// clipboard and selection for a while, and a run must not measure that.
TEST_F(RewriteLatencyBench, FixAndAcceptInQtAndGtk) {
    seedCloudWritingActions();
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Latency Qt target");
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Latency GTK target");
    for (int run = 0; run < runCount(); ++run) {
        for (DesktopTarget* target : {qt.get(), gtk.get()}) {
            startReady();
            fixAndAccept(*target);
            if (HasFatalFailure()) {
                return;
            }
            stopAndNoteGap();
        }
    }
}

} // namespace
} // namespace murla::e2e
