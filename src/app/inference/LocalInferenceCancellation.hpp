#pragma once

// The cancellation flag of one local inference request. The caller's cancellation handler sets
// it from any thread; the session pool, the generation loop and llama's abort and load-progress
// callbacks read it. It never goes back to false.

#include <mutex>

namespace murla {

class LocalInferenceCancellation {
public:
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

} // namespace murla
