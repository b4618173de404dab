#pragma once

// SerialWriter: one thread that writes files for the main thread, one piece of work at a time
// and in the order it was handed over, so that a setting or a ledger entry reaches the disk
// without the interface waiting on an fsync.
//
// flush() returns once everything handed over before it has run; the program calls it at quit,
// after its event loop, so that a change made just before quitting is on disk. Destroying the
// writer flushes too. Work must not throw: it reports its own failures.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace murla {

class SerialWriter {
public:
    // `label` names the thread (first 15 bytes).
    explicit SerialWriter(const std::string& label);
    ~SerialWriter();
    SerialWriter(const SerialWriter&) = delete;
    SerialWriter& operator=(const SerialWriter&) = delete;

    void post(std::function<void()> work);
    // Called on the writer's own thread it would wait for itself: there it returns at once.
    void flush();
    bool isCurrent() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace murla
