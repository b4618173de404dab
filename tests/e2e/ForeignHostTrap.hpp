#pragma once

// A proxy that lets nothing through. The program's HTTP library takes its proxy from the
// environment, so pointing it here for every host but this machine shows whether the program
// tried to reach anywhere other than the stand-in API: each attempt arrives as a connection whose
// first line (for HTTPS "CONNECT host:443 HTTP/1.1") is kept, and is then closed unanswered, as
// an offline machine would fail it.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murla::e2e {

class ForeignHostTrap {
public:
    // Throws std::runtime_error when no local port can be opened.
    ForeignHostTrap();
    ~ForeignHostTrap();
    ForeignHostTrap(const ForeignHostTrap&) = delete;
    ForeignHostTrap& operator=(const ForeignHostTrap&) = delete;

    // "NAME=value" proxy variables: every scheme through the trap, this machine directly.
    std::vector<std::string> environment() const;
    // The first line of every connection so far.
    std::vector<std::string> attempts() const;
    // Forgets them: a program started on default settings reaches for the real API, which the
    // trap refused as it should.
    void forgetAttempts();

private:
    void serve();

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> attempts_;
};

} // namespace murla::e2e
