#pragma once

// Child processes through posix_spawn: close-on-exec pipes for both outputs drained with poll,
// standard input from /dev/null, and termination on a stop request.

#include "platform/ProcessRunner.hpp"

#include <chrono>

namespace murla {

class PosixProcessRunner final : public ProcessRunner {
public:
    explicit PosixProcessRunner(std::chrono::milliseconds killGrace = std::chrono::seconds(2))
        : killGrace_(killGrace) {}

    ProcessResult run(const std::filesystem::path& executable,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory, std::stop_token stop) override;

private:
    std::chrono::milliseconds killGrace_;
};

} // namespace murla
