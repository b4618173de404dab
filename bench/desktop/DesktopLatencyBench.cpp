// The waits a person feels, measured on the release program as it runs on the test desktop: the
// program is started with seeded settings, hot keys are pressed as a person presses them
// (modifiers, the key held 150 ms, release), speech is played into the virtual microphone and the
// result is read back from real GTK and Qt windows:
//
//   make bench
//   scripts/test-desktop --microphone none -- build/release/bench/murla_desktop_latency_bench
//
// MURLA_BENCH_RUNS sets the number of runs (15 by default). Times start when the hot key goes down
// and end when the program's lifecycle line arrives or the window shows the text; the program's
// standard error is read as it writes it. Dictations go into a GTK text view and a Qt text edit,
// which take the accessibility write, and into a Qt text edit that goes by a browser's id, which
// is pasted into by Ctrl+V; a Fix is held as a person holds a hot key, then tapped (up again at
// once), when the panel shows as soon as the program shows it.
//
// Made to run to its end on a busy machine:
// - one program serves every run of a case (it runs warm, as a person's does); how long a fresh
//   program takes to get ready is a case of its own;
// - every wait of a take is bounded. A take that ends without its text (held for Paste, copied,
//   failed) is counted with the reason the program gave and the next take starts; a take that
//   does not end at all is reported, the program is restarted and the run goes on;
// - each reference runs on the same take as what it is compared with, alternating with it
//   (helper, plain whisper.cpp, helper, plain whisper.cpp), and differences are taken per take,
//   so load that comes and goes falls on both sides;
// - the accessibility calls the program makes during one insertion and one Fix capture are
//   counted on the accessibility bus.
// The program exits 0 only when every take ended, inserted or held with a reason.

#include "e2e/E2eCase.hpp"
#include "e2e/TrayHost.hpp"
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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// The load averages over 1, 5 and 15 minutes.
std::array<double, 3> machineLoads() {
    std::ifstream file("/proc/loadavg");
    std::array<double, 3> loads{};
    file >> loads[0] >> loads[1] >> loads[2];
    return loads;
}

double machineLoad() {
    return machineLoads()[0];
}

bool has(const std::string& text, std::string_view fragment) {
    return text.find(fragment) != std::string::npos;
}

// The value after `key` in a "key=value key=value" line, up to the next space.
std::string fieldOf(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = at + key.size();
    return line.substr(begin, line.find(' ', begin) - begin);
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
    void print(const char* unit) const {
        for (const std::string& name : order_) {
            const std::vector<double> values = sorted(series_.at(name));
            std::printf("  %-58s %8.1f %8.1f %8.1f %s  (n=%zu)\n", name.c_str(), values.front(),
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

// Starts a program with its standard streams on /dev/null (or standard output on `output`);
// its pid, or 0.
pid_t spawnQuiet(const std::vector<std::string>& command, const fs::path& workingDirectory,
                 const fs::path& output = "/dev/null") {
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

bool exitedCleanly(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program to its end; the wall time from the spawn to its exit, or nothing when it failed.
std::optional<double> timedRun(const std::vector<std::string>& command,
                               const fs::path& workingDirectory) {
    const auto started = Clock::now();
    const pid_t pid = spawnQuiet(command, workingDirectory);
    if (pid == 0 || !exitedCleanly(pid)) {
        return std::nullopt;
    }
    return millisecondsBetween(started, Clock::now());
}

// What a program prints on standard output, or nothing when it failed.
std::optional<std::string> outputOf(const std::vector<std::string>& command,
                                    const fs::path& scratch) {
    const fs::path output = scratch / "command-output";
    const pid_t pid = spawnQuiet(command, scratch, output);
    if (pid == 0 || !exitedCleanly(pid)) {
        return std::nullopt;
    }
    std::ifstream file(output);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The method calls made on the accessibility bus, as dbus-monitor sees them: every call the
// program makes to another application's interface, or to the registry, is one there. Counted
// per process between two moments.
class AccessibilityBusCalls {
public:
    explicit AccessibilityBusCalls(fs::path scratch) : scratch_(std::move(scratch)) {
        const auto address =
            outputOf({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                      "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                     scratch_);
        if (!address) {
            return;
        }
        std::istringstream words(*address);
        words >> address_;
        log_ = scratch_ / "accessibility-bus.log";
        // Line-buffered, so each call is on disk by the time it is counted.
        monitor_ = spawnQuiet({"stdbuf", "-oL", "dbus-monitor", "--address", address_, "--profile",
                               "type='method_call'"},
                              scratch_, log_);
    }
    ~AccessibilityBusCalls() {
        if (monitor_ > 0) {
            ::kill(monitor_, SIGTERM);
            int status = 0;
            ::waitpid(monitor_, &status, 0);
        }
    }
    AccessibilityBusCalls(const AccessibilityBusCalls&) = delete;
    AccessibilityBusCalls& operator=(const AccessibilityBusCalls&) = delete;

    bool available() const { return monitor_ > 0; }

    // The calls `pid` made between the two moments, by member name; nothing when the bus cannot
    // be watched.
    std::optional<std::map<std::string, int>> madeBy(pid_t pid, Clock::time_point from,
                                                     Clock::time_point to) {
        if (!available()) {
            return std::nullopt;
        }
        // The monitor writes what it saw a little later than it happened.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double begin = wallSeconds(from);
        const double end = wallSeconds(to);
        std::map<std::string, int> calls;
        std::ifstream file(log_);
        std::string line;
        while (std::getline(file, line)) {
            // mc <time> <serial> <sender> <destination> <path> <interface> <member>
            std::istringstream fields(line);
            std::string kind;
            double at = 0;
            std::string serial;
            std::string sender;
            std::string destination;
            std::string path;
            std::string interface;
            std::string member;
            fields >> kind >> at >> serial >> sender >> destination >> path >> interface >> member;
            if (kind != "mc" || at < begin || at > end || processOf(sender) != pid) {
                continue;
            }
            ++calls[interface.substr(interface.rfind('.') + 1) + "." + member];
        }
        return calls;
    }

    static int total(const std::map<std::string, int>& calls) {
        int sum = 0;
        for (const auto& [name, count] : calls) {
            sum += count;
        }
        return sum;
    }

private:
    static double wallSeconds(Clock::time_point moment) {
        const auto wall = std::chrono::system_clock::now() - (Clock::now() - moment);
        return std::chrono::duration<double>(wall.time_since_epoch()).count();
    }

    pid_t processOf(const std::string& sender) {
        if (const auto known = senders_.find(sender); known != senders_.end()) {
            return known->second;
        }
        pid_t pid = 0;
        if (const auto answer =
                outputOf({"busctl", "--address=" + address_, "call", "org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", "s", sender},
                         scratch_)) {
            // "u <pid>"
            std::istringstream words(*answer);
            std::string type;
            words >> type >> pid;
        }
        senders_[sender] = pid;
        return pid;
    }

    fs::path scratch_;
    std::string address_;
    fs::path log_;
    pid_t monitor_ = 0;
    std::map<std::string, pid_t> senders_;
};

class DesktopLatencyBench : public E2eCase {
protected:
    void SetUp() override {
        E2eCase::SetUp();
        loadsAtStart_ = machineLoads();
        busCalls_ = std::make_unique<AccessibilityBusCalls>(root_.path());
    }

    void TearDown() override {
        stopAndNoteGap();
        const auto loads = machineLoads();
        std::printf("\n%s, %d runs, %u cores; load average (1/5/15 min) %.1f/%.1f/%.1f at the "
                    "start, %.1f/%.1f/%.1f at the end; min / median / max\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), runCount(),
                    std::thread::hardware_concurrency(), loadsAtStart_[0], loadsAtStart_[1],
                    loadsAtStart_[2], loads[0], loads[1], loads[2]);
        samples_.print("ms");
        counts_.print("");
        loads_.print("(1-minute load)");
        printRatios();
        printEndings();
        E2eCase::TearDown();
    }

    virtual void printRatios() const {}

    // How each take ended, by outcome and reason; the takes that did not end at all.
    void printEndings() const {
        if (endings_.empty() && unended_.empty()) {
            return;
        }
        std::printf("  takes by how they ended:\n");
        for (const auto& [ending, count] : endings_) {
            std::printf("    %-56s %d\n", ending.c_str(), count);
        }
        for (const std::string& take : unended_) {
            std::printf("    did not end: %s\n", take.c_str());
        }
    }

    void noteEnding(const std::string& line) {
        ++endings_["outcome=" + fieldOf(line, "outcome=") + " reason=" + fieldOf(line, "reason=")];
    }

    // A take that never ended: the case fails (the run goes on), and the program is started
    // afresh so the next take does not meet what is left of this one.
    void noteUnended(const std::string& what) {
        ADD_FAILURE() << what << "; the program said:\n" << program_->standardError();
        unended_.push_back(what);
        if (program_->running()) {
            program_->terminate(10s);
        }
        startReady();
    }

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

    // When a held key went down and when it came up again.
    struct Press {
        Clock::time_point down;
        Clock::time_point up;
    };
    // Super+Shift+`key` as a person presses it.
    static Press pressHotKeyHeld(KeySym key) { return pressHeld({XK_Super_L, XK_Shift_L}, key); }
    // Super+Shift+`key` with the key up again at once.
    static Press pressHotKeyTapped(KeySym key) {
        test::TestKeyboard keyboard;
        keyboard.press(XK_Super_L);
        keyboard.press(XK_Shift_L);
        const auto down = Clock::now();
        keyboard.tap(key);
        const auto up = Clock::now();
        keyboard.release(XK_Shift_L);
        keyboard.release(XK_Super_L);
        return {down, up};
    }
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

    // The target holds the focus, and still does a moment later: a person does not press a hot
    // key while the window manager is still switching windows.
    static bool settledActive(DesktopTarget& target) {
        return test::eventually(
            [&] {
                if (!target.isActive()) {
                    return false;
                }
                std::this_thread::sleep_for(100ms);
                return target.isActive();
            },
            10s);
    }

    std::optional<MurlaProcess::ArrivedLine> lineFrom(std::size_t from,
                                                      const std::vector<std::string>& fragments,
                                                      std::chrono::milliseconds timeout) {
        return program_->waitForLineFrom(from, fragments, timeout);
    }

    void noteLoad() { loads_.add("machine load", machineLoad()); }

    void noteCalls(const std::string& what, Clock::time_point from, Clock::time_point to) {
        const auto calls = busCalls_->madeBy(program_->pid(), from, to);
        if (!calls) {
            return;
        }
        counts_.add("accessibility bus calls, " + what, AccessibilityBusCalls::total(*calls));
        // The calls of the last take, by name, to see what is asked twice.
        lastCalls_[what] = *calls;
    }

    void printCalls() const {
        for (const auto& [what, calls] : lastCalls_) {
            std::printf("  accessibility bus calls of the last %s:", what.c_str());
            for (const auto& [name, count] : calls) {
                std::printf(" %s %d,", name.c_str(), count);
            }
            std::printf("\n");
        }
        if (!busCalls_ || !busCalls_->available()) {
            std::printf("  accessibility bus calls: not counted (dbus-monitor could not watch "
                        "the accessibility bus)\n");
        }
    }

    Samples samples_;
    Samples counts_;
    Samples loads_;
    std::array<double, 3> loadsAtStart_{};
    std::map<std::string, int> endings_;
    std::vector<std::string> unended_;
    std::unique_ptr<AccessibilityBusCalls> busCalls_;
    std::map<std::string, std::map<std::string, int>> lastCalls_;
};

class DictationLatencyBench : public DesktopLatencyBench {
protected:
    static constexpr const char* kPressToRecording = "Dictate press -> recording started";
    static constexpr const char* kStopToStopped = "stop press -> recording stopped";
    static constexpr const char* kTranscriptionStep = "recording stopped -> inserting";
    static constexpr const char* kInsertion = "inserting -> text visible";
    static constexpr const char* kHelper = "murla-whisper-cli alone, same take";
    static constexpr const char* kPlain = "plain whisper.cpp, same take";
    static constexpr const char* kStepBeyondHelper = "transcription step - helper alone, same take";
    static constexpr const char* kInsertionBeyondSettle = "inserting -> visible - 250 ms settle";
    static constexpr const char* kPasteInsertion = "inserting -> text visible, Ctrl+V";
    static constexpr const char* kPasteInsertionBeyondSettle =
        "inserting -> visible - 250 ms settle, Ctrl+V";

    // A window dictated into: the toolkit's text view, written through the accessibility layer,
    // or the Qt text edit in an application that is pasted into (it goes by a browser's id, as
    // Chromium's fields take no accessibility write), by Ctrl+V and read back.
    struct Window {
        DesktopTarget* target;
        bool pastes;

        std::string name() const {
            return std::string(target->toolkit() == DesktopTarget::Toolkit::gtk ? "GTK" : "Qt") +
                   (pastes ? " Ctrl+V" : "");
        }
        std::string view() const {
            return std::string(target->toolkit() == DesktopTarget::Toolkit::gtk ? "GTK text view"
                                                                                : "Qt text edit") +
                   (pastes ? ", Ctrl+V" : "");
        }
    };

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

    void dictateInto(const Window& window, const fs::path& phrase, const fs::path& model, int run) {
        DesktopTarget& target = *window.target;
        const std::string name = window.name() + " take " + std::to_string(run + 1);
        target.setText("Note: ", "view");
        target.focus("view");
        target.select(6, 6, "view");
        if (!settledActive(target)) {
            noteUnended(name + ": the target never held the focus");
            return;
        }
        noteLoad();

        std::size_t from = program_->lineCount();
        const auto pressed = pressHotKeyHeld(XK_d).down;
        const auto started = lineFrom(from, {"[lifecycle]", "stage=recording_started"}, 20s);
        if (!started) {
            noteUnended(name + ": no recording after the Dictate press");
            return;
        }
        samples_.add(kPressToRecording, millisecondsBetween(pressed, started->arrival));
        const std::optional<fs::path> take = keepTake(run);
        playIntoMicrophone(phrase);

        from = program_->lineCount();
        const auto stopPressed = pressHotKeyHeld(XK_d).down;
        const auto stopped = lineFrom(from, {"[lifecycle]", "stage=recording_stopped"}, 20s);
        if (!stopped) {
            noteUnended(name + ": the recording did not stop");
            return;
        }
        samples_.add(kStopToStopped, millisecondsBetween(stopPressed, stopped->arrival));

        // The take ends with the program's ending line; the text shows up around it. Both are
        // watched together, within a bound.
        std::optional<Clock::time_point> visible;
        std::optional<MurlaProcess::ArrivedLine> ended;
        const auto giveUp = Clock::now() + 120s;
        while (Clock::now() < giveUp &&
               !(ended && (visible || !has(ended->text, "outcome=inserted")))) {
            if (!visible && target.text("view") == "Note: hello") {
                visible = Clock::now();
            }
            if (!ended) {
                ended = lineFrom(stopped->index, {"[lifecycle]", "_dictation ended outcome="}, 0ms);
            }
            if (ended && !visible && has(ended->text, "outcome=inserted")) {
                // Read back by the program: it shows within a few polls.
                visible = whenTrue([&] { return target.text("view") == "Note: hello"; }, 10s);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        if (!ended) {
            noteUnended(name + ": no ending line after the stop; the field reads \"" +
                        target.text("view") + "\"");
            return;
        }
        noteEnding(ended->text);
        const auto inserting = lineFrom(stopped->index, {"[lifecycle]", "stage=inserting"}, 0ms);
        if (inserting) {
            samples_.add(kTranscriptionStep,
                         millisecondsBetween(stopped->arrival, inserting->arrival));
            noteCalls("one insertion (" + window.name() + ")", inserting->arrival, ended->arrival);
        }
        if (inserting && visible) {
            const double insertion = millisecondsBetween(inserting->arrival, *visible);
            samples_.add(window.pastes ? kPasteInsertion : kInsertion, insertion);
            samples_.add(window.pastes ? kPasteInsertionBeyondSettle : kInsertionBeyondSettle,
                         insertion - 250.0);
            samples_.add("stop press -> text visible (" + window.view() + ")",
                         millisecondsBetween(stopPressed, *visible));
        }
        // The program is idle again once it has deleted the take.
        if (!test::eventually([&] { return recordingsFolderIsEmpty(); }, 30s)) {
            noteUnended(name + ": the take was never cleaned up");
            return;
        }
        if (take) {
            compareWithReferences(
                *take, model,
                inserting ? std::optional(millisecondsBetween(stopped->arrival, inserting->arrival))
                          : std::nullopt);
            fs::remove(*take);
        }
    }

    // The helper and plain whisper.cpp, each twice on the same take, in alternation; the
    // program's transcription step against the helper's median on this take.
    void compareWithReferences(const fs::path& take, const fs::path& model,
                               std::optional<double> step) {
        const fs::path work = root_.path() / "helper-work";
        fs::create_directories(work);
        std::vector<double> helperRuns;
        for (int round = 0; round < 2; ++round) {
            const auto helper =
                timedRun({kHelperProgram, "-m", model.string(), "-f", take.string(), "-l", "en",
                          "-otxt", "-of", (work / "transcript").string(), "-nt", "-np"},
                         work);
            if (helper) {
                samples_.add(kHelper, *helper);
                helperRuns.push_back(*helper);
            }
            const auto plain = timedRun(
                {kPlainProgram, model.string(), take.string(), std::to_string(helperThreads())},
                work);
            if (plain) {
                samples_.add(kPlain, *plain);
            }
        }
        if (step && !helperRuns.empty()) {
            const double helper = (helperRuns.front() + helperRuns.back()) / 2;
            samples_.add(kStepBeyondHelper, *step - helper);
            ratios_.push_back(*step / helper);
        }
    }

    // The helper's own thread count, for the plain program.
    static int helperThreads() { return whisperThreadCount(std::thread::hardware_concurrency()); }

    void printRatios() const override {
        if (!ratios_.empty()) {
            std::vector<double> sorted = ratios_;
            std::ranges::sort(sorted);
            std::printf("  transcription step / helper alone, same take (median): %.2fx\n",
                        sorted[sorted.size() / 2]);
        }
        printCalls();
    }

    std::vector<double> ratios_;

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
    // The application id comes from the desktop file it was launched from; the file need not
    // exist.
    auto pasted = DesktopTarget::launch(
        DesktopTarget::Toolkit::qt, "Latency pasted target", 30s,
        {"GIO_LAUNCHED_DESKTOP_FILE=" + (root_.path() / "chromium.desktop").string()});
    for (int run = 0; run < runCount(); ++run) {
        for (const Window& window :
             {Window{gtk.get(), false}, Window{qt.get(), false}, Window{pasted.get(), true}}) {
            dictateInto(window, phrase, model, run);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

class RewriteLatencyBench : public DesktopLatencyBench {
protected:
    // A Fix of a fresh "teh cat sat on teh mat" in `target`'s view, its key held or tapped,
    // until the review panel is mapped; none when the run ended otherwise (noted under `name`).
    struct Shown {
        Press fix;
        Clock::time_point mapped;
        std::size_t from = 0; // the program's line count before the press
    };
    std::optional<Shown> fixUntilShown(DesktopTarget& target, const std::string& name,
                                       bool tapped) {
        const std::string original = "teh cat sat on teh mat";
        target.setText(original, "view");
        target.focus("view");
        target.select(0, static_cast<int>(original.size()), "view");
        if (!settledActive(target)) {
            noteUnended(name + ": the target never held the focus");
            return std::nullopt;
        }
        noteLoad();

        // The window manager maps the panel only once the hot key's grab ends, that is when the
        // key comes up: both ends are kept.
        const std::size_t from = program_->lineCount();
        const Press fix = tapped ? pressHotKeyTapped(XK_e) : pressHotKeyHeld(XK_e);
        std::optional<MurlaProcess::ArrivedLine> ended;
        const auto mapped = whenTrue(
            [&] {
                if (hasMappedWindow(program_->pid())) {
                    return true;
                }
                ended = lineFrom(from, {"[lifecycle]", "rewrite ended outcome="}, 0ms);
                return ended && !has(ended->text, "outcome=shown");
            },
            30s);
        if (!mapped) {
            noteUnended(name + ": no review panel and no ending");
            return std::nullopt;
        }
        if (ended && !has(ended->text, "outcome=shown")) {
            noteEnding(ended->text);
            return std::nullopt;
        }
        return Shown{fix, *mapped, from};
    }

    void fixAndAccept(DesktopTarget& target, int run) {
        const std::string toolkit = toolkitName(target);
        const std::string name = toolkit + " Fix " + std::to_string(run + 1);
        const auto shownPanel = fixUntilShown(target, name, false);
        if (!shownPanel) {
            return;
        }
        const auto& [fix, mapped, panelFrom] = *shownPanel;
        samples_.add("Fix press -> review panel mapped (" + toolkit + ")",
                     millisecondsBetween(fix.down, mapped));
        samples_.add("Fix key up -> review panel mapped (" + toolkit + ")",
                     millisecondsBetween(fix.up, mapped));
        if (const auto shown =
                lineFrom(panelFrom, {"[lifecycle]", "rewrite ended outcome=shown"}, 10s)) {
            noteCalls("one Fix capture (" + toolkit + ")", fix.down, shown->arrival);
        }

        const std::size_t from = program_->lineCount();
        const Press accept = pressHeld({XK_Control_L}, XK_Return);
        std::optional<Clock::time_point> written;
        std::optional<MurlaProcess::ArrivedLine> ended;
        const auto giveUp = Clock::now() + 60s;
        while (Clock::now() < giveUp &&
               !(ended && (written || !has(ended->text, "outcome=inserted")))) {
            if (!written && target.text("view") == revisedText_) {
                written = Clock::now();
            }
            if (!ended) {
                ended = lineFrom(from, {"[lifecycle]", "apply ended outcome="}, 0ms);
            }
            std::this_thread::sleep_for(2ms);
        }
        if (!ended) {
            noteUnended(name + ": the Accept never ended");
            return;
        }
        noteEnding(ended->text);
        if (written) {
            samples_.add("Accept press -> text written (" + toolkit + ")",
                         millisecondsBetween(accept.down, *written));
            samples_.add("Accept key up -> text written (" + toolkit + ")",
                         millisecondsBetween(accept.up, *written));
        }
        if (const auto verified =
                lineFrom(from, {"[lifecycle]", "category=apply", "outcome=success"}, 0ms)) {
            samples_.add("Accept press -> write verified (" + toolkit + ")",
                         millisecondsBetween(accept.down, verified->arrival));
        }
        if (!test::eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s)) {
            test::TestKeyboard().chord({}, XK_Escape);
            test::eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s);
        }
        // After an apply the program puts back the user's selection and clipboard and takes no
        // capture for 0.75 s; a person selects new text after that. The next run must not
        // measure it.
        std::this_thread::sleep_for(1s);
    }

    // A Fix whose key comes up as soon as it went down: the grab is over before the program has
    // its review, so the panel shows as soon as the program shows it. The review is rejected
    // with Escape.
    void tappedFix(DesktopTarget& target, int run) {
        const std::string toolkit = toolkitName(target);
        const std::string name = toolkit + " tapped Fix " + std::to_string(run + 1);
        const auto shownPanel = fixUntilShown(target, name, true);
        if (!shownPanel) {
            return;
        }
        const auto& [fix, mapped, from] = *shownPanel;
        samples_.add("tapped Fix press -> review panel mapped (" + toolkit + ")",
                     millisecondsBetween(fix.down, mapped));
        if (const auto shown =
                lineFrom(from, {"[lifecycle]", "rewrite ended outcome=shown"}, 10s)) {
            samples_.add("tapped Fix press -> outcome=shown line (" + toolkit + ")",
                         millisecondsBetween(fix.down, shown->arrival));
            samples_.add("tapped Fix outcome=shown line -> panel mapped (" + toolkit + ")",
                         millisecondsBetween(shown->arrival, mapped));
        }
        test::TestKeyboard().chord({}, XK_Escape);
        if (!test::eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s)) {
            noteUnended(name + ": the review panel stayed after Escape");
            return;
        }
        std::this_thread::sleep_for(300ms);
    }

    void printRatios() const override { printCalls(); }

    static const char* toolkitName(const DesktopTarget& target) {
        return target.toolkit() == DesktopTarget::Toolkit::gtk ? "GTK" : "Qt";
    }
};

// One program for every run, as a person's runs warm.
TEST_F(RewriteLatencyBench, FixAndAcceptInQtAndGtk) {
    seedCloudWritingActions();
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Latency Qt target");
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Latency GTK target");
    startReady();
    for (int run = 0; run < runCount(); ++run) {
        for (DesktopTarget* target : {qt.get(), gtk.get()}) {
            fixAndAccept(*target, run);
            if (HasFatalFailure()) {
                return;
            }
            tappedFix(*target, run);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// A fresh program each run: from the start to its hot keys and to its icon in the tray, and
// what it holds once idle.
class StartLatencyBench : public DesktopLatencyBench {
protected:
    static constexpr const char* kReady = "start -> hot keys ready";
    static constexpr const char* kIcon = "start -> tray icon shown";
    static constexpr const char* kBareReady = "bare Qt tray: start -> ready";
    static constexpr const char* kBareIcon = "bare Qt tray: start -> tray icon shown";

    struct StartTimes {
        double ready = 0;
        std::optional<double> icon;
    };

    // From `started` to the ready line and to the program's icon in the tray.
    static std::optional<StartTimes> startTimes(MurlaProcess& program, Clock::time_point started,
                                                bool withTray) {
        const auto ready = program.waitForLineFrom(0, {kHotKeysReadyLine}, 60s);
        if (!ready) {
            return std::nullopt;
        }
        StartTimes times{.ready = millisecondsBetween(started, ready->arrival), .icon = {}};
        if (withTray && systemTrayIsPresent()) {
            const pid_t pid = program.pid();
            if (const auto icon = whenTrue([pid] { return trayIconOf(pid).has_value(); }, 30s)) {
                times.icon = millisecondsBetween(started, *icon);
            }
        }
        return times;
    }

    void printRatios() const override {
        const auto ours = samples_.median(kReady);
        const auto bare = samples_.median(kBareReady);
        if (ours && bare) {
            std::printf("  start -> ready beyond the bare Qt tray program (medians): %+.1f ms\n",
                        *ours - *bare);
        }
    }

    // Resident and anonymous memory in MB and the number of threads, from /proc.
    static std::array<double, 3> idleFootprint(pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        std::array<double, 3> footprint{};
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string key;
            double value = 0;
            fields >> key >> value;
            if (key == "VmRSS:") {
                footprint[0] = value / 1024;
            } else if (key == "RssAnon:") {
                footprint[1] = value / 1024;
            } else if (key == "Threads:") {
                footprint[2] = value;
            }
        }
        return footprint;
    }
};

TEST_F(StartLatencyBench, ColdStart) {
    seedLocalDictation();
    std::optional<TrayHost> tray;
    if (::access(kTrayHost, X_OK) == 0) {
        tray.emplace();
        test::eventually(systemTrayIsPresent, 15s);
    }
    // Murla and the bare Qt tray program start in alternation, so load that comes and goes
    // falls on both.
    for (int run = 0; run < runCount(); ++run) {
        noteLoad();
        const auto started = Clock::now();
        start();
        if (const auto times = startTimes(*program_, started, tray.has_value())) {
            samples_.add(kReady, times->ready);
            if (times->icon) {
                samples_.add(kIcon, *times->icon);
            }
        } else {
            ADD_FAILURE() << "no hot keys; the program said:\n" << program_->standardError();
            unended_.push_back("start " + std::to_string(run + 1));
            program_->terminate(10s);
            continue;
        }
        std::this_thread::sleep_for(2s);
        const auto footprint = idleFootprint(program_->pid());
        counts_.add("idle resident memory (MB)", footprint[0]);
        counts_.add("idle anonymous memory (MB)", footprint[1]);
        counts_.add("idle threads", footprint[2]);
        stopAndNoteGap();

        const auto bareStarted = Clock::now();
        MurlaProcess bare(
            MurlaProcess::Options{.root = root_.path(), .environment = {}, .unset = {}},
            MURLA_BARE_TRAY);
        if (const auto times = startTimes(bare, bareStarted, tray.has_value())) {
            samples_.add(kBareReady, times->ready);
            if (times->icon) {
                samples_.add(kBareIcon, *times->icon);
            }
        }
        std::this_thread::sleep_for(2s);
        const auto bareFootprint = idleFootprint(bare.pid());
        counts_.add("bare Qt tray: idle resident memory (MB)", bareFootprint[0]);
        counts_.add("bare Qt tray: idle anonymous memory (MB)", bareFootprint[1]);
        counts_.add("bare Qt tray: idle threads", bareFootprint[2]);
        bare.terminate(10s);
    }
}

} // namespace
} // namespace murla::e2e
