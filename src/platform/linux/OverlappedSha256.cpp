/*
 * Hashes a byte stream on a second thread, fed through a bounded queue of blocks. update() fills a
 * block, hand() queues it, run() hashes it and puts the emptied buffer on the spare list, from
 * which freshBlock() takes it again. One mutex guards the queue, spares, flags and failure, and
 * one condition variable serves both directions. finishHex() ends the thread, so it is the last
 * call before destruction.
 */
#include "platform/linux/OverlappedSha256.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace murla {

// Both sizes are raised to at least 1: with a block size of 0 update() would never advance, and
// with a queue limit of 0 hand() would wait forever.
OverlappedSha256::OverlappedSha256(std::size_t blockBytes, std::size_t maxQueuedBlocks)
    : blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      maxQueuedBlocks_(std::max<std::size_t>(maxQueuedBlocks, 1)), thread_([this] { run(); }) {}

OverlappedSha256::~OverlappedSha256() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) { // finishHex() has joined it already
        thread_.join();
    }
}

void OverlappedSha256::update(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // True at the start and after each hand-over, which leaves an empty vector without
        // capacity. With 4-byte blocks, 10 bytes hand over two blocks and leave 2 bytes in
        // filling_.
        if (filling_.capacity() < blockBytes_) {
            filling_ = freshBlock();
        }
        const std::size_t take = std::min(length, blockBytes_ - filling_.size());
        filling_.insert(filling_.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (filling_.size() == blockBytes_) {
            hand(std::exchange(filling_, {}));
        }
    }
}

std::vector<char> OverlappedSha256::freshBlock() {
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            std::vector<char> block = std::move(spare_.back());
            spare_.pop_back();
            return block;
        }
    }
    std::vector<char> block;
    block.reserve(blockBytes_);
    return block;
}

void OverlappedSha256::hand(std::vector<char> block) {
    std::unique_lock lock(mutex_);
    // A failure also ends the wait, because the hashing thread has then returned and will make no
    // more room.
    changed_.wait(lock, [&] { return queued_.size() < maxQueuedBlocks_ || failure_; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    queued_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
}

std::string OverlappedSha256::finishHex() {
    if (!filling_.empty()) {
        hand(std::exchange(filling_, {}));
    }
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    // The thread leaves only once the queue is empty, so the partial block handed over above is
    // hashed too.
    thread_.join(); // from here on nothing else touches the hash or the failure
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return sha_.finishHex();
}

void OverlappedSha256::run() {
    for (;;) {
        std::vector<char> block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queued_.empty() || finishing_ || stopping_; });
            // stopping_ is tested first and drops whatever waits; finishing_ alone lets the queue
            // run dry before the thread returns.
            if (stopping_ || queued_.empty()) {
                return; // stopped, or finishing with nothing left
            }
            block = std::move(queued_.front());
            queued_.pop_front();
        }
        // A place in the queue is free, so a hand() waiting for room can go on while this block is
        // hashed without the lock.
        changed_.notify_all();
        try {
            sha_.update(block.data(), block.size());
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            queued_.clear();
            changed_.notify_all();
            return;
        }
        // Back to the receiving side: a fresh megabyte for every block would cost a page fault
        // per page on first touch, more than the hash itself saves.
        block.clear();
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(block));
    }
}

} // namespace murla
