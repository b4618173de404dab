/*
 * Starts a program with posix_spawn, collects its standard error on a reader thread and turns its
 * end into one status number. The reader appends to lines_ and arrivals_ under mutex_ and signals
 * changed_, on which the waiting methods sleep. The end of the process is tracked apart from that:
 * running(), waitForExit(), terminate() and the destructor go through reap(), which stores the
 * result in status_ without a lock, so they belong on one thread.
 */
#include "e2e/MurlaProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace murla::e2e {

namespace {

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// Turns the value from waitpid into the number a shell would show: an exit with 1 gives 1, an end
// by SIGTERM (15) gives 128 + 15 = 143.
int statusOf(int wait) {
    if (WIFEXITED(wait)) {
        return WEXITSTATUS(wait);
    }
    if (WIFSIGNALED(wait)) {
        return 128 + WTERMSIG(wait);
    }
    return -1;
}

} // namespace

std::vector<std::string> folderEnvironment(const std::filesystem::path& root) {
    return {
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_STATE_HOME=" + (root / "state").string(),
    };
}

MurlaProcess::MurlaProcess(Options options, const std::filesystem::path& program) {
    std::vector<std::string> environment;
    // Names to leave out of the inherited environment: those the caller unsets and those that get
    // a new value, so that no name appears twice. Only inherited entries are filtered, so a name
    // listed in both `unset` and `environment` still reaches the program with its new value.
    std::vector<std::string> replaced = options.unset;
    std::vector<std::string> added = folderEnvironment(options.root);
    added.insert(added.end(), options.environment.begin(), options.environment.end());
    for (const std::string& entry : added) {
        replaced.push_back(nameOf(entry));
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (std::ranges::find(replaced, nameOf(text)) == replaced.end()) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), added.begin(), added.end());
    std::vector<char*> envp;
    // The pointers lead into the strings of `environment`, which must not change again before the
    // spawn.
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry O_CLOEXEC, while both original ends close in the new
    // program. Its standard error is then its only hold on the pipe. The parent closes its own
    // write end after the spawn, as the reader would otherwise never see the end of the stream.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::string path = program.empty() ? std::string(MURLA_PROGRAM) : program.string();
    std::array<char*, 2> argv{path.data(), nullptr};
    const int spawned =
        ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0) {
        ::close(fds[0]);
        pid_ = 0;
        throw std::runtime_error(std::string("cannot start the program: ") +
                                 std::strerror(spawned));
    }
    reader_ = std::thread([this, fd = fds[0]] { readStandardError(fd); });
}

MurlaProcess::~MurlaProcess() {
    // The kill comes before the join, because the reader returns only once the write end of the
    // pipe is closed.
    if (pid_ != 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(std::chrono::seconds(10));
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void MurlaProcess::readStandardError(int fd) {
    std::array<char, 4096> buffer{};
    std::string partial;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        partial.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t end = 0;
        // One read may bring several lines or part of one: "ab\ncd" yields "ab" and leaves "cd" in
        // `partial` until its line feed comes.
        while ((end = partial.find('\n')) != std::string::npos) {
            const auto arrival = std::chrono::steady_clock::now();
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            // Seen in the test's own output, so a failing case shows what the program said.
            std::fprintf(stderr, "  murla| %s\n", line.c_str());
            // Both vectors grow under one lock, so an index means the same line in each.
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            arrivals_.push_back(arrival);
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // A last line without a line feed is still kept, and stored before closed_ is set, so a waiter
    // sees it before it gives up.
    if (!partial.empty()) {
        lines_.push_back(partial);
        arrivals_.push_back(std::chrono::steady_clock::now());
    }
    closed_ = true;
    changed_.notify_all();
}

std::optional<std::string>
MurlaProcess::waitForLine(const std::function<bool(const std::string&)>& matches,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    // Kept across wake-ups, so `matches` sees each line once and in order, which waitForLineFrom
    // relies on. It runs with mutex_ held and must not call methods that lock it, such as lines().
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (matches(lines_[checked])) {
                return lines_[checked];
            }
        }
        if (closed_) {
            return std::nullopt;
        }
        // When lines arrived together with the time-out, the loop goes round once more to check
        // them.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            checked == lines_.size()) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> MurlaProcess::waitForLineWith(const std::vector<std::string>& fragments,
                                                         std::chrono::milliseconds timeout) {
    return waitForLine(
        [&](const std::string& line) {
            return std::ranges::all_of(fragments, [&](const std::string& fragment) {
                return line.find(fragment) != std::string::npos;
            });
        },
        timeout);
}

std::optional<MurlaProcess::ArrivedLine>
MurlaProcess::waitForLineFrom(std::size_t from, const std::vector<std::string>& fragments,
                              std::chrono::milliseconds timeout) {
    std::size_t seen = 0;
    const auto line = waitForLine(
        [&](const std::string& text) {
            if (seen++ < from) {
                return false;
            }
            return std::ranges::all_of(fragments, [&](const std::string& fragment) {
                return text.find(fragment) != std::string::npos;
            });
        },
        timeout);
    if (!line) {
        return std::nullopt;
    }
    // The lock was released in between, but lines are only ever appended, so the index still
    // holds.
    std::lock_guard lock(mutex_);
    const std::size_t index = seen - 1;
    return ArrivedLine{lines_[index], arrivals_[index], index};
}

std::size_t MurlaProcess::lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> MurlaProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string MurlaProcess::standardError() const {
    std::string text;
    for (const std::string& line : lines()) {
        text += line + "\n";
    }
    return text;
}

int MurlaProcess::reap(std::chrono::milliseconds timeout) {
    // A child can be collected only once, so the first result is kept and returned from then on.
    if (status_) {
        return *status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int wait = 0;
        // WNOHANG gives 0 while the child runs, which leads to another try after 20 ms. A time-out
        // of zero means a single try.
        const pid_t done = ::waitpid(pid_, &wait, WNOHANG);
        if (done == pid_) {
            status_ = statusOf(wait);
            return *status_;
        }
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool MurlaProcess::running() {
    // The order counts: reap() may set status_, and the second look at it tells "still running"
    // from an end that was itself recorded as -1.
    return !status_ && reap(std::chrono::milliseconds(0)) == -1 && !status_;
}

int MurlaProcess::waitForExit(std::chrono::milliseconds timeout) {
    const int status = reap(timeout);
    // Tests status_ and not the returned number, as -1 alone does not say whether the process
    // ended. The second reap() collects the killed child so that no zombie remains.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        reap(std::chrono::seconds(10));
        return -1;
    }
    return status;
}

int MurlaProcess::terminate(std::chrono::milliseconds timeout) {
    // Once the child is collected its number may belong to another process, so no signal is sent
    // then.
    if (!status_) {
        ::kill(pid_, SIGTERM);
    }
    return waitForExit(timeout);
}

} // namespace murla::e2e
