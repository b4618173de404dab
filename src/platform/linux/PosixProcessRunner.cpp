/*
 * Runs a program to its end on the calling thread, collecting its standard output and error
 * through two pipes and returning them with an exit code. A poll loop reads the pipes, reaps the
 * child without blocking and, after a stop request, escalates from SIGTERM to SIGKILL. The stop
 * callback may run on another thread; it and the loop meet only in Child, whose mutex guards the
 * pid and the cancellation state.
 */
#include "platform/linux/PosixProcessRunner.hpp"

#include "base/async/BlockingCheck.hpp"
#include "base/async/Task.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

extern char** environ;

namespace murla {

namespace {

// Sole owner of a file descriptor; -1 means none. The read loop relies on this: a source whose
// get() is negative has ended and is no longer polled.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

void makePipe(Pipe& pipe) {
    std::array<int, 2> fds{};
    // Close-on-exec keeps these descriptors out of other programs the process starts meanwhile.
    // The dup2 copies made for our own child do not carry the flag.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // Only our end is non-blocking: after the child exits, a grandchild that still holds the
    // write end must not keep us reading forever.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    pipe.read.adopt(fds[0]);
    pipe.write.adopt(fds[1]);
}

// Launch-and-remember and cancel-and-terminate are each one critical section, so a stop request
// either prevents the launch or finds the child.
class Child {
public:
    // The spawn runs under the lock, so a cancel() arriving meanwhile waits until the pid is known
    // and can then signal it. If the spawn throws, pid_ stays -1.
    void launch(const std::function<pid_t()>& spawn) {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            throw CancellationError();
        }
        pid_ = spawn();
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // Before the launch pid_ is -1, and kill(-1) would signal every process we may signal;
        // then only the flag is set, and launch() refuses.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            cancelledAt_ = std::chrono::steady_clock::now();
        }
    }
    void markExited() {
        std::lock_guard lock(mutex_);
        // Once the child is reaped the kernel may give its pid to another process, so from here on
        // neither cancel() nor killIfOverdue() sends a signal.
        exited_ = true;
    }
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // SIGKILL once the grace period after SIGTERM has passed.
    void killIfOverdue(std::chrono::milliseconds grace) {
        std::lock_guard lock(mutex_);
        // cancelledAt_ is set only when SIGTERM was sent, so a child nobody cancelled is never
        // killed here; killed_ keeps SIGKILL to a single one.
        if (cancelledAt_ && !exited_ && !killed_ &&
            std::chrono::steady_clock::now() - *cancelledAt_ >= grace) {
            ::kill(pid_, SIGKILL);
            killed_ = true;
        }
    }
    pid_t pid() const {
        std::lock_guard lock(mutex_);
        return pid_;
    }

private:
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    bool cancelled_ = false;
    bool exited_ = false;
    bool killed_ = false;
    std::optional<std::chrono::steady_clock::time_point> cancelledAt_;
};

struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// A descriptor that becomes readable when the child ends, so the wait wakes at its exit instead of
// polling for it; -1 on kernels without pidfd_open (before 5.3), where the loop polls instead.
int exitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Follows the shell's convention for signals: exit code 3 stays 3, while a child ended by SIGTERM
// (15) gives 143 and one ended by SIGKILL (9) gives 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

} // namespace

// Blocks until the child has ended. A non-zero exit code is an ordinary result; a failure to
// create the pipes, start the program, poll or wait is thrown as std::system_error, and a stop
// request as CancellationError.
ProcessResult PosixProcessRunner::run(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory,
                                      std::stop_token stop) {
    checkMayBlock("PosixProcessRunner::run");
    Pipe out;
    Pipe err;
    makePipe(out);
    makePipe(err);

    SpawnActions spawnActions;
    posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, err.write.get(), STDERR_FILENO);
    if (!workingDirectory.empty()) {
        // The child changes directory before it executes the program, so a relative executable
        // path is resolved against workingDirectory, not against ours.
        posix_spawn_file_actions_addchdir_np(&spawnActions.actions, workingDirectory.c_str());
    }

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStrings is complete, since growing it could move the
    // strings. posix_spawn needs the closing null pointer.
    for (std::string& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Child child;
    // If a stop was already requested, the callback runs right here and launch() throws without
    // starting anything. Declared after child, it is destroyed first, and its destructor waits for
    // a callback still running on another thread.
    std::stop_callback onStop(stop, [&child] { child.cancel(); });
    child.launch([&] {
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, executable.c_str(), &spawnActions.actions, nullptr,
                                        argv.data(), environ);
        if (error != 0) {
            throw std::system_error(error, std::generic_category(),
                                    "Cannot start " + executable.filename().string());
        }
        return pid;
    });
    // While we held the write ends open, the reads below would never see end of file.
    out.write.reset();
    err.write.reset();

    Descriptor ended(exitDescriptor(child.pid()));

    ProcessResult result;
    std::array<Descriptor*, 2> sources{&out.read, &err.read};
    std::array<std::string*, 2> sinks{&result.standardOutput, &result.standardError};
    std::array<char, 65536> buffer{};
    int status = 0;
    bool exited = false;
    while (!exited) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        // Maps a poll slot back to its stream: once standard output is closed, standard error sits
        // in slot 0 and which[0] is 1.
        std::array<int, 3> which{};
        for (int i = 0; i < 2; ++i) {
            if (sources[static_cast<std::size_t>(i)]->get() >= 0) {
                fds[count] = {sources[static_cast<std::size_t>(i)]->get(), POLLIN, 0};
                which[count] = i;
                ++count;
            }
        }
        // The exit descriptor is added after this count, so the read loop below skips it; it only
        // serves to wake the poll.
        const nfds_t outputs = count;
        if (ended.get() >= 0) {
            fds[count] = {ended.get(), POLLIN, 0};
            ++count;
        }
        if (count > 0) {
            // The time-out only matters for the kill after a stop's grace period: output and the
            // child's exit each wake the poll.
            const int ready = ::poll(fds.data(), count, 50);
            if (ready < 0 && errno != EINTR) {
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            for (nfds_t i = 0; ready > 0 && i < outputs; ++i) {
                // A hang-up without data counts as well, because only a read returning 0 tells
                // that the stream has ended and closes it.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const auto index = static_cast<std::size_t>(which[i]);
                const ssize_t got = ::read(sources[index]->get(), buffer.data(), buffer.size());
                if (got > 0) {
                    // At most 64 KiB per stream and turn, so a talkative stream cannot hold up the
                    // other one, the reaping or the kill.
                    sinks[index]->append(buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    sources[index]->reset();
                }
            }
        } else {
            ::usleep(10000);
        }
        // Reap without blocking, so a child that closed its outputs but hangs still gets killed.
        const pid_t reaped = ::waitpid(child.pid(), &status, WNOHANG);
        if (reaped == child.pid()) {
            child.markExited();
            // Take what is still buffered in the pipes.
            for (std::size_t i = 0; i < 2; ++i) {
                // The read ends do not block: if a grandchild still holds a pipe open, an empty
                // pipe ends this loop and what it writes later is not collected.
                while (sources[i]->get() >= 0) {
                    const ssize_t got = ::read(sources[i]->get(), buffer.data(), buffer.size());
                    if (got > 0) {
                        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
                    } else {
                        sources[i]->reset();
                    }
                }
            }
            exited = true;
        } else if (reaped < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        } else {
            // Reached while the child still runs (waitpid gave 0) or the wait was interrupted. As
            // the poll lasts at most 50 ms, an overdue child is noticed soon after its grace
            // period.
            child.killIfOverdue(killGrace_);
        }
    }
    // A stop request wins even if the child ended by itself with code 0; the output collected so
    // far is dropped.
    if (child.cancelled()) {
        throw CancellationError();
    }
    result.exitCode = decodeStatus(status);
    return result;
}

ProcessRunner& systemProcessRunner() {
    // Built on the first call and shared by all callers; each run keeps its pipes, child and
    // buffers in locals.
    static PosixProcessRunner runner;
    return runner;
}

} // namespace murla
