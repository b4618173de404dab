#include "e2e/ForeignHostTrap.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace murla::e2e {

namespace {

// The request line of a fresh connection, read for at most two seconds.
std::string firstLine(int connection) {
    std::string line;
    // One deadline covers the whole line, so a client that sends a byte now and then cannot extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::array<char, 512> buffer{};
    // The size is tested before each read, so the text can reach 4095 + 512 = 4607 bytes at most.
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break;
        }
        line.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // HTTP ends lines with "\r\n", and cutting at the first of either drops both. Without a line
    // end, find_first_of gives npos and the whole text stays.
    line = line.substr(0, line.find_first_of("\r\n"));
    return line.empty() ? std::string("<a connection that sent nothing>") : line;
}

} // namespace

ForeignHostTrap::ForeignHostTrap() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot open the foreign host trap");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        throw std::runtime_error("cannot listen for foreign hosts");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when listener_, wake_ and port_ are set and nothing after it can throw.
    thread_ = std::thread([this] { serve(); });
}

ForeignHostTrap::~ForeignHostTrap() {
    const char stop = 's';
    (void)::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> ForeignHostTrap::environment() const {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
    const std::string local = "127.0.0.1,localhost,::1";
    return {"http_proxy=" + proxy, "https_proxy=" + proxy, "HTTPS_PROXY=" + proxy,
            "all_proxy=" + proxy,  "ALL_PROXY=" + proxy,   "no_proxy=" + local,
            "NO_PROXY=" + local};
}

std::vector<std::string> ForeignHostTrap::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

void ForeignHostTrap::forgetAttempts() {
    std::lock_guard lock(mutex_);
    attempts_.clear();
}

void ForeignHostTrap::serve() {
    for (;;) {
        std::array<pollfd, 2> ready{pollfd{listener_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
        if (::poll(ready.data(), ready.size(), -1) < 0) {
            continue;
        }
        // The pipe is looked at before the listener, so a stop wins over connections that are
        // still queued.
        if (ready[1].revents != 0) {
            return;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::string line = firstLine(connection);
        ::close(connection);
        // Locked only for the append: firstLine may take two seconds, and attempts() should not
        // wait for that.
        std::lock_guard lock(mutex_);
        attempts_.push_back(std::move(line));
    }
}

} // namespace murla::e2e
