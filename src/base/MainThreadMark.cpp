/*
 * Keeps the marked thread's id in one atomic; a default id means that none is marked.
 */
#include "base/MainThreadMark.hpp"

#include <atomic>

namespace murla {

namespace {

std::atomic<std::thread::id> markedThread{std::thread::id()};

} // namespace

MainThreadMark::MainThreadMark() {
    markedThread.store(std::this_thread::get_id());
}

MainThreadMark::~MainThreadMark() {
    auto self = std::this_thread::get_id();
    // Clears the mark just when it still names this thread.
    markedThread.compare_exchange_strong(self, std::thread::id());
}

bool onMarkedMainThread() noexcept {
    const auto marked = markedThread.load();
    return marked != std::thread::id() && marked == std::this_thread::get_id();
}

} // namespace murla
