#include "platform/linux/TrailingFileSha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace murla {

TrailingFileSha256::TrailingFileSha256(int fd, std::int64_t alreadyWritten)
    : fd_(fd), written_(alreadyWritten), thread_([this] { run(); }) {}

TrailingFileSha256::~TrailingFileSha256() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) { // finishHex() has joined it already
        thread_.join();
    }
}

void TrailingFileSha256::advance(std::int64_t written) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        written_ = std::max(written_, written);
        wake = idle_;
    }
    // Only a waiting thread needs the wake-up; a busy one sees the new end when it looks again.
    if (wake) {
        changed_.notify_one();
    }
}

std::string TrailingFileSha256::finishHex() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    thread_.join(); // from here on nothing else touches the hash or the failure
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return sha_.finishHex();
}

void TrailingFileSha256::run() {
    std::vector<char> buffer(kReadBytes);
    std::int64_t hashed = 0;
    std::int64_t writeBackFrom = 0;
    for (;;) {
        std::int64_t end = 0;
        {
            std::unique_lock lock(mutex_);
            idle_ = true;
            changed_.wait(lock, [&] { return written_ > hashed || finishing_ || stopping_; });
            idle_ = false;
            if (stopping_ || written_ <= hashed) {
                return; // stopped, or finishing with everything hashed
            }
            end = written_;
        }
        try {
            while (hashed < end) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), end - hashed));
                const ssize_t got = ::pread(fd_, buffer.data(), want, hashed);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    throw std::system_error(got < 0 ? errno : EIO, std::generic_category(),
                                            "Cannot read the downloaded file back");
                }
                sha_.update(buffer.data(), static_cast<std::size_t>(got));
                hashed += got;
            }
            if (hashed - writeBackFrom >= kWriteBackBytes) {
                // Only starts the disk writes, it waits for none: the final fsync then finds
                // most of the file on disk already. A file system without it just skips this.
                ::sync_file_range(fd_, writeBackFrom, hashed - writeBackFrom,
                                  SYNC_FILE_RANGE_WRITE);
                writeBackFrom = hashed;
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            return;
        }
    }
}

} // namespace murla
