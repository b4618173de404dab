#pragma once

// SHA-256 of a file while it is being written, on a thread of its own that reads back what the
// writer has already written (from the page cache, so no disk read). The writing thread only
// says how far the file is written; it never copies a byte for the hash nor waits for it, so a
// hashing thread that falls behind under load costs the transfer nothing until the end. The
// thread also starts the write-back of the ranges it has hashed, so the final fsync has less
// left to wait for.
//
// The file must be open for reading and writing, and its first `written` bytes may not change
// while the object lives. Not for use from several threads at once.

#include "base/Crypto.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace murla {

class TrailingFileSha256 {
public:
    static constexpr std::size_t kReadBytes = 1U << 20;
    static constexpr std::int64_t kWriteBackBytes = std::int64_t{32} << 20;

    // Hashes from the start of `fd`; bytes [0, alreadyWritten) are there already.
    explicit TrailingFileSha256(int fd, std::int64_t alreadyWritten = 0);
    // Stops the thread; what is not hashed yet is dropped.
    ~TrailingFileSha256();
    TrailingFileSha256(const TrailingFileSha256&) = delete;
    TrailingFileSha256& operator=(const TrailingFileSha256&) = delete;

    // The file now holds bytes [0, written). Rethrows an error the hashing side met.
    void advance(std::int64_t written);
    // Waits until every written byte is hashed. Rethrows an error the hashing side met.
    std::string finishHex();

private:
    void run();

    const int fd_;
    crypto::Sha256 sha_; // touched by the hashing thread only, until it has ended

    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t written_ = 0;
    bool idle_ = false; // the hashing thread waits for more
    bool finishing_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace murla
