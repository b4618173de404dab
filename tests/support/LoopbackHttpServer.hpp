#pragma once

// An HTTP server on 127.0.0.1 with an ephemeral port, for tests of network code. Routes are set
// up before the server starts listening. A handler that must hang (to test time-outs and
// cancellation) calls holdUntilReleased(), which returns when the test calls release() or the
// server is torn down, so shutting down never waits on a stuck handler.
//
// Header-only: only test programs that link cpp-httplib include it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace murla::test {

class LoopbackHttpServer {
public:
    // `port` 0 takes any free port; another port is taken as given (a server that comes back
    // where an earlier one was), and a port that cannot be bound leaves port() at -1.
    explicit LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes, int port = 0) {
        routes(server_);
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else {
            port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LoopbackHttpServer() {
        release();
        server_.stop();
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return baseURL() + std::string(path); }

    // Called from a handler: marks it as entered and waits for release().
    void holdUntilReleased() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Waits until `count` handlers have entered holdUntilReleased().
    void waitForHeld(int count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

} // namespace murla::test
