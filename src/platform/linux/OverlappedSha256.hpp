#pragma once

// SHA-256 of a stream, computed on a thread of its own while the stream is still arriving: the
// receiving thread only copies each chunk into a block and hands full blocks over, so hashing a
// download overlaps the transfer instead of taking turns with it. Blocks are hashed in the order
// they were handed over, so the digest is exactly the one of the bytes in order.
//
// At most `maxQueuedBlocks` blocks wait at a time; update() waits for room when the hashing side
// falls behind. Destroying the object without finishing drops what is queued and joins the thread.
// Not for use from several threads at once.

#include "base/Crypto.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murla {

class OverlappedSha256 {
public:
    static constexpr std::size_t kDefaultBlockBytes = 1U << 20;
    static constexpr std::size_t kDefaultMaxQueuedBlocks = 8;

    explicit OverlappedSha256(std::size_t blockBytes = kDefaultBlockBytes,
                              std::size_t maxQueuedBlocks = kDefaultMaxQueuedBlocks);
    ~OverlappedSha256();
    OverlappedSha256(const OverlappedSha256&) = delete;
    OverlappedSha256& operator=(const OverlappedSha256&) = delete;

    // Rethrows an error the hashing side met.
    void update(const void* data, std::size_t length);
    // Waits until every byte is hashed. Rethrows an error the hashing side met.
    std::string finishHex();

private:
    std::vector<char> freshBlock(); // a hashed one again when there is one
    void hand(std::vector<char> block);
    void run();

    const std::size_t blockBytes_;
    const std::size_t maxQueuedBlocks_;
    std::vector<char> filling_;
    crypto::Sha256 sha_; // touched by the hashing thread only, until it has ended

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queued_;
    std::vector<std::vector<char>> spare_; // hashed blocks, emptied, capacity kept
    bool finishing_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace murla
