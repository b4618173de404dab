/*
 * Starts a target program with its stdin and stdout on two pipes and talks to it in lines of JSON.
 * launch spawns the child, wraps it in a DesktopTarget and waits for its first line, which must
 * hold "ready". After that each widget call goes through request, which writes one line and blocks
 * in readLine for the answer, so calls run strictly one after another. Failures of the pipes
 * surface as exceptions, and the destructor then still ends the child.
 */
#include "support/desktop/DesktopTarget.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace murla::test {

void requireTestDesktop() {
    if (std::getenv("MURLA_TEST_DESKTOP") == nullptr) {
        // FAIL returns from this function alone, so a calling test runs on unless it checks for a
        // fatal failure itself.
        FAIL() << "this test needs the private desktop session: run it through "
                  "scripts/test-desktop -- ctest --preset desktop";
    }
}

namespace {

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

void reapChild(pid_t pid) {
    int status = 0;
    // 100 polls 20 ms apart make the two seconds of grace. After SIGKILL the wait can block, since
    // the child cannot ignore that signal.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

std::unique_ptr<DesktopTarget> DesktopTarget::launch(Toolkit toolkit, const std::string& title,
                                                     std::chrono::seconds timeout,
                                                     const std::vector<std::string>& environment) {
    std::vector<std::string> args;
    if (toolkit == Toolkit::gtk) {
        args = {"/usr/bin/python3", MURLA_GTK_TARGET_PATH, title};
    } else {
        args = {MURLA_QT_TARGET_PATH, title};
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A copy, because envp needs writable strings. They go ahead of the inherited ones, so a
    // lookup that takes the first match, as getenv does, finds the test's value when a name occurs
    // twice.
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        envp.push_back(*inherited);
    }
    envp.push_back(nullptr);

    // A target that dies must fail the test, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps the parent's ends out of the child; dup2 clears the flag on the copies
    // at stdin and stdout. If the child inherited the write end of its own input, closing ours
    // would never give it an end of input.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make the pipes of a test target");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // posix_spawn returns the error number itself. The child's ends are closed by now on both
    // paths, which also lets a dead child show up as end of file on fromChild.
    if (spawned != 0) {
        closeQuietly(toChild[1]);
        closeQuietly(fromChild[0]);
        throw std::runtime_error("cannot start a test target");
    }
    // Owned before the first read, so that a time-out or a bad first line runs the destructor,
    // which closes the pipes and reaps the child.
    std::unique_ptr<DesktopTarget> target(
        new DesktopTarget(toolkit, pid, toChild[1], fromChild[0]));
    const auto ready = nlohmann::json::parse(
        target->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)));
    if (!ready.contains("ready")) {
        throw std::runtime_error("a test target did not announce itself");
    }
    return target;
}

DesktopTarget::DesktopTarget(Toolkit toolkit, pid_t pid, int input, int output)
    : toolkit_(toolkit), pid_(pid), input_(input), output_(output) {}

DesktopTarget::~DesktopTarget() {
    // End of input closes the window; a target that hangs is killed.
    closeQuietly(input_);
    // The output stays open until the child is gone, so that a last write on its way out does not
    // meet a closed pipe.
    reapChild(pid_);
    closeQuietly(output_);
}

// Returns one line without its newline and keeps what came after it in buffered_ for the next
// call: from "a\nbc" it returns "a" and keeps "bc". The deadline is set once, so a target that
// trickles bytes cannot extend it.
std::string DesktopTarget::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("a test target did not answer in time");
        }
        pollfd fd{output_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Nothing arrived; the next turn finds the deadline passed and throws.
        if (ready <= 0) {
            continue;
        }
        char chunk[65536];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            throw std::runtime_error("a test target closed its output");
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

nlohmann::json DesktopTarget::request(const nlohmann::json& request) {
    // dump() without an indent escapes newlines inside strings, so the one added here is the sole
    // newline and ends the message.
    const std::string line = request.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        // A pipe may take part of the line, so the loop goes on from what was written. With
        // SIGPIPE ignored, a dead target gives -1 here and ends in the exception.
        const ssize_t n = ::write(input_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("a test target closed its input");
        }
        written += static_cast<std::size_t>(n);
    }
    return nlohmann::json::parse(readLine(std::chrono::seconds(15)));
}

std::string DesktopTarget::text(const std::string& widget) {
    // at() throws when the answer has no "text", so an answer of another form fails the test here.
    return request({{"cmd", "text"}, {"widget", widget}}).at("text").get<std::string>();
}

void DesktopTarget::setText(const std::string& text, const std::string& widget) {
    // The answer is awaited but not looked at; the wait keeps this request ahead of the test's
    // next step.
    request({{"cmd", "set"}, {"widget", widget}, {"text", text}});
}

void DesktopTarget::select(int start, int end, const std::string& widget) {
    request({{"cmd", "select"}, {"widget", widget}, {"start", start}, {"end", end}});
}

void DesktopTarget::focus(const std::string& widget) {
    request({{"cmd", "focus"}, {"widget", widget}});
}

void DesktopTarget::setCurrentRow(int row) {
    request({{"cmd", "current"}, {"row", row}});
}

void DesktopTarget::setTextHidden(bool hidden, const std::string& widget) {
    request({{"cmd", "hidden"}, {"widget", widget}, {"hidden", hidden}});
}

int DesktopTarget::probedReads() {
    return request({{"cmd", "probed"}}).at("reads").get<int>();
}

bool DesktopTarget::isActive() {
    return request({{"cmd", "active"}}).at("active").get<bool>();
}

} // namespace murla::test
