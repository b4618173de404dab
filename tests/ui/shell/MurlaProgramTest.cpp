// The built program, started the way a user's session starts it.

#include "platform/linux/X11Connection.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace murla {
namespace {

struct Outcome {
    // The value -1 stands for a run with no exit code: the pipe could not be made, or a signal
    // ended the child. Neither test expects it, so such a run cannot pass.
    int status = -1;
    std::string standardError;
};

// Runs the program with exactly `environment`, capturing its standard error.
Outcome runProgram(const std::vector<std::string>& environment) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The pointers borrow the strings in `environment`, which stay alive in the child until
        // execve replaces its memory. execve finds the end of the array by the closing null
        // pointer.
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(MURLA_PROGRAM), nullptr};
        ::execve(MURLA_PROGRAM, argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Outcome outcome;
    std::array<char, 512> buffer{};
    ssize_t got = 0;
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first. Draining the pipe before waitpid keeps a child that writes more than the pipe
    // holds from blocking forever.
    while ((got = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
        outcome.standardError.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int wait = 0;
    ::waitpid(child, &wait, 0);
    // waitpid packs exit code and signal into one word, so the code is read only after a normal
    // exit. A failed execve shows up here as 127.
    outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return outcome;
}

TEST(MurlaProgram, WaylandOnlySessionExitsWithTheReasonBeforeCreatingAnything) {
    test::TempDir home;
    // These three paths are only named, not created, so finding one afterwards means the program
    // made it.
    const auto data = home.path() / "data";
    const auto config = home.path() / "config";
    const auto cache = home.path() / "cache";
    const Outcome outcome = runProgram({
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_CACHE_HOME=" + cache.string(),
        "WAYLAND_DISPLAY=wayland-0",
        "ASAN_OPTIONS=detect_leaks=0",
    });

    EXPECT_EQ(outcome.status, 1);
    // Taking the text from the error class keeps this check in step with its wording.
    const std::string message =
        DesktopUnavailableError(DesktopUnavailableError::Case::waylandOnly).userMessage();
    EXPECT_NE(outcome.standardError.find(message), std::string::npos) << outcome.standardError;
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST(MurlaProgram, NoHomeExitsWithStatusOne) {
    const Outcome outcome = runProgram({"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(outcome.standardError.empty());
}

} // namespace
} // namespace murla
