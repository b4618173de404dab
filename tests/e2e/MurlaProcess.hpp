#pragma once

// The program under test as a child process: started with its own data, configuration, cache
// and state folders (the X session, buses, keyring and sound server are the test desktop's),
// its standard error read line by line on a thread of its own so a case can wait for what the
// program reports, and stopped the way a session stops it, with SIGTERM.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murla::e2e {

class MurlaProcess {
public:
    struct Options {
        // Everything the program writes goes below this folder (data/, config/, cache/, state/).
        std::filesystem::path root;
        // "NAME=value" entries that replace or add to the inherited environment.
        std::vector<std::string> environment;
        // Names removed from the inherited environment.
        std::vector<std::string> unset;
    };

    // Throws std::runtime_error when the program cannot be started. `program` starts another
    // program in Murla's place (a benchmark's reference).
    explicit MurlaProcess(Options options, const std::filesystem::path& program = {});
    // Kills the program when it is still running.
    ~MurlaProcess();
    MurlaProcess(const MurlaProcess&) = delete;
    MurlaProcess& operator=(const MurlaProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first standard-error line (in order of arrival, earlier lines included) that satisfies
    // `matches`, or nothing when the deadline passes or the program's standard error closes first.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches,
                                           std::chrono::milliseconds timeout);
    // A line that contains every fragment.
    std::optional<std::string> waitForLineWith(const std::vector<std::string>& fragments,
                                               std::chrono::milliseconds timeout);
    // Every line so far, joined by line feeds, for failure messages.
    std::string standardError() const;
    std::vector<std::string> lines() const;

    // A line with the moment it was read, for measuring how long the program took to say it.
    struct ArrivedLine {
        std::string text;
        std::chrono::steady_clock::time_point arrival;
        // Its position among all lines, so a later wait can start after it.
        std::size_t index = 0;
    };
    // The first line at `from` or after it that contains every fragment.
    std::optional<ArrivedLine> waitForLineFrom(std::size_t from,
                                               const std::vector<std::string>& fragments,
                                               std::chrono::milliseconds timeout);
    // How many lines have arrived so far.
    std::size_t lineCount() const;

    // Sends SIGTERM and waits; the exit status, or 128 + the signal when a signal ended it, or
    // -1 when it did not end within the time-out (it is then killed).
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the program to end by itself; the status as terminate() gives it.
    int waitForExit(std::chrono::milliseconds timeout);
    bool running();

private:
    void readStandardError(int fd);
    int reap(std::chrono::milliseconds timeout);

    pid_t pid_ = 0;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    bool closed_ = false;
};

// The folders the program uses under `root`, as the variables it reads them from.
std::vector<std::string> folderEnvironment(const std::filesystem::path& root);

} // namespace murla::e2e
