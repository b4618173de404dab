#pragma once

// The port to child processes: run one program with an argument vector (never through a shell),
// wait for it, and hand back its exit status and both output streams.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace murla {

struct ProcessResult {
    // The exit status; a program killed by a signal reads as 128 + the signal number.
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;

    bool operator==(const ProcessResult&) const = default;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Blocks until the program ends (as long as it runs, or until the stop request has ended it):
    // never call it on the main thread. Standard input is empty, the environment is inherited, both
    // outputs are read while the program runs. A stop request terminates the program (SIGTERM,
    // then SIGKILL after the grace period) and ends in CancellationError; a request made before
    // the launch prevents it. A program that cannot be started throws std::system_error.
    virtual ProcessResult run(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& workingDirectory,
                              std::stop_token stop) = 0;
};

// The system's runner (posix_spawn), for the composition root and the tests that start real
// programs; defined by the Linux backend, so only what links that backend can call it.
ProcessRunner& systemProcessRunner();

} // namespace murla
