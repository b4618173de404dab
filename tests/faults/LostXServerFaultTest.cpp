// The real program on an X server of its own that then dies, as a session's server does when it
// crashes or is killed: the program ends once, with a non-zero status and one line saying why,
// and no thread crashes on the way out.

#include "e2e/E2eCase.hpp"

#include "support/desktop/DesktopTarget.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string>

extern char** environ;

namespace murla::e2e {
namespace {

constexpr const char* kXServer = "/usr/bin/Xvfb";

// Xvfb on a display it picks itself, for as long as the object lives or until it is killed.
class PrivateXServer {
public:
    PrivateXServer() {
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The display number is written to descriptor 3 once the server takes connections.
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const char* argv[] = {kXServer,  "-displayfd", "3",           "-nolisten", "tcp",
                              "-screen", "0",          "1024x768x24", nullptr};
        if (::posix_spawn(&pid_, kXServer, &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&wait, 1, 30'000) > 0) {
            char c = 0;
            if (::read(ready[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty() && std::ranges::all_of(number, ::isdigit)) {
            display_ = ":" + number;
        }
    }
    ~PrivateXServer() { kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Empty when the server did not come up.
    const std::string& display() const { return display_; }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            test::reapChild(pid_);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    std::string display_;
};

using LostXServerFaultTest = E2eCase;

TEST_F(LostXServerFaultTest, TheProgramEndsOnceWithAReasonWhenItsXServerDies) {
    seedLocalDictation();
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    MurlaProcess& program = startReady({"DISPLAY=" + server.display()});
    ASSERT_TRUE(program.running()) << program.standardError();

    server.kill();
    const int status = program.waitForExit(30s);
    EXPECT_EQ(status, 1) << "128 + n is signal n; the program said:\n" << program.standardError();

    int reasons = 0;
    for (const std::string& line : program.lines()) {
        reasons += line.find("x11 connection lost") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reasons, 1) << program.standardError();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "x11 connection lost", "the X server went away"}, 0s))
        << program.standardError();
    const std::string said = program.standardError();
    for (const char* fault : {"AddressSanitizer", "runtime error", "double free", "corrupted"}) {
        EXPECT_EQ(said.find(fault), std::string::npos) << fault << " in:\n" << said;
    }
}

} // namespace
} // namespace murla::e2e
