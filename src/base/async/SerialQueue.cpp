/*
 * Feeds one worker thread from a WorkQueue that the object and the worker both own. Immediate work
 * goes through enqueue(), delayed work through asyncAfter(), whose handle refers to the queue
 * weakly and so does not keep it alive.
 */
#include "base/async/SerialQueue.hpp"

#include "base/async/WorkQueue.hpp"

#include <pthread.h>

namespace murla {

bool ScheduledWork::cancel() {
    // Fails for a default-made handle and once the queue is gone; both answer false.
    if (auto queue = queue_.lock()) {
        return queue->cancel(id_);
    }
    return false;
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), queue_(std::make_shared<detail::WorkQueue>()) {
    worker_ = std::thread([queue = queue_] { queue->runWorker(); });
    // Linux limits thread names to 15 bytes plus the terminator.
    const std::string name = label_.substr(0, 15);
    pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    queue_->stop();
    worker_.join();
}

bool SerialQueue::enqueue(Work work) {
    // sync() takes false to mean a stopped queue and throws instead of waiting.
    return queue_->push(std::move(work));
}

void SerialQueue::async(Work work) {
    enqueue(std::move(work));
}

ScheduledWork SerialQueue::asyncAfter(Duration delay, Work work) {
    const std::uint64_t id = queue_->pushAt(now() + delay, std::move(work));
    return ScheduledWork(queue_, id);
}

void SerialQueue::postAfter(Duration delay, Work work) {
    // The handle is dropped, so work delayed this way cannot be cancelled.
    asyncAfter(delay, std::move(work));
}

Executor::TimePoint SerialQueue::now() const {
    return Clock::now();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

} // namespace murla
