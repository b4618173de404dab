/*
 * Drives one X connection from a single thread that sleeps in poll() until the server, another
 * thread or a watched descriptor has something for it. Each pass checks for a stop, runs posted
 * work, dispatches X events, does housekeeping when due, and then sleeps. The queue and the stop
 * flag are shared under mutex_; the handler, the watches and the connection have no lock, so they
 * are set up before start() or touched on the loop thread.
 */
#include "platform/linux/X11EventLoop.hpp"

#include <pthread.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace murla {

X11EventLoop::X11EventLoop(std::unique_ptr<X11Connection> connection, const char* name)
    : connection_(std::move(connection)), name_(name) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

X11EventLoop::~X11EventLoop() {
    // run() polls and reads wakeFd_, so the thread has to be gone before the descriptor is closed.
    stop();
    ::close(wakeFd_);
}

// The flag is set before the wake, so the pass that the wake causes sees it. Not for the loop
// thread, which cannot join itself. A repeated call finds nothing left to join.
void X11EventLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void X11EventLoop::setHousekeeping(std::chrono::milliseconds interval, std::function<void()> work) {
    housekeepingInterval_ = interval;
    housekeeping_ = std::move(work);
}

void X11EventLoop::start() {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), name_);
}

void X11EventLoop::watch(int fd, std::function<void()> onReadable) {
    watches_[fd] = std::move(onReadable);
}

void X11EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

void X11EventLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(work));
    }
    wake();
}

// The eventfd sums its writes: three posts before the loop wakes read back as 3 and cost one
// wake-up. A write that lands just before poll() makes it return at once, so no post is slept
// through.
void X11EventLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void X11EventLoop::runQueued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || stopping_) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with mutex_ released, so the work may itself call post().
        work();
    }
}

void X11EventLoop::dispatchPending() {
    Display* dpy = display();
    // With no event queued, XPending also flushes the output buffer, which sends the requests of
    // the work that ran just before.
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (handler_) {
            handler_(event);
        }
    }
}

void X11EventLoop::run() {
    Display* dpy = display();
    auto nextHousekeeping = std::chrono::steady_clock::now() + housekeepingInterval_;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        runQueued();
        dispatchPending();
        if (housekeeping_ && std::chrono::steady_clock::now() >= nextHousekeeping) {
            housekeeping_();
            nextHousekeeping = std::chrono::steady_clock::now() + housekeepingInterval_;
        }

        std::vector<pollfd> fds{{ConnectionNumber(dpy), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (const auto& [fd, callback] : watches_) {
            fds.push_back({fd, POLLIN, 0});
        }
        // Due in 250 ms gives a timeout of 250; overdue by 40 ms gives -40, raised to 0 below
        // because a negative timeout would make poll() wait forever.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextHousekeeping - std::chrono::steady_clock::now());
        if (::poll(fds.data(), fds.size(),
                   housekeeping_ ? std::max<int>(0, static_cast<int>(wait.count())) : -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                // A callback may unwatch any descriptor, so each one is looked up again, and the
                // function is copied so that it survives its own removal.
                auto it = watches_.find(fds[i].fd);
                if (it != watches_.end()) {
                    auto callback = it->second;
                    callback();
                }
            }
        }
    }
}

// Runs on the loop thread in place of run(), so posted work, watches and housekeeping wait until
// it returns. Events already received are examined even when the deadline has passed. On false,
// `out` may hold an event that was not accepted.
bool X11EventLoop::waitForEvent(const std::function<bool(const XEvent&)>& accept,
                                std::chrono::steady_clock::time_point deadline, XEvent& out) {
    Display* dpy = display();
    for (;;) {
        while (XPending(dpy) > 0) {
            XNextEvent(dpy, &out);
            if (accept(out)) {
                return true;
            }
            if (handler_) {
                handler_(out);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

} // namespace murla
