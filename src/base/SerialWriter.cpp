/*
 * Runs posted closures on one thread, which pops them from a locked queue and unlocks while each
 * runs. One condition variable serves both that thread, waiting for work or stopping, and flush(),
 * waiting for idle, hence notify_all.
 */
#include "base/SerialWriter.hpp"

#include <pthread.h>

namespace murla {

SerialWriter::SerialWriter(const std::string& label) {
    thread_ = std::thread([this] { run(); });
    // Linux rejects thread names longer than 15 bytes plus the NUL.
    const std::string name = label.substr(0, 15);
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialWriter::~SerialWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SerialWriter::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    changed_.notify_all();
}

void SerialWriter::flush() {
    if (isCurrent()) {
        return;
    }
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: a closure is popped before it runs.
    changed_.wait(lock, [this] { return work_.empty() && !running_; });
}

bool SerialWriter::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) {
            return; // stopping, and everything handed over has run
        }
        std::function<void()> next = std::move(work_.front());
        work_.pop_front();
        running_ = true;
        lock.unlock();
        next();
        // Destroys the captures while unlocked, so their destructors may call post() without
        // deadlock, and before running_ clears, so flush() waits for them too.
        next = nullptr;
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace murla
