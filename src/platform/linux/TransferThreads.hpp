#pragma once

// An executor that gives every work item a thread of its own, for network transfers: a slow
// download never holds up an API call queued behind it, and a transfer waits on its socket, not
// on a free worker. Finished threads are joined on the next post; the destructor joins the rest,
// so work still running keeps the executor (and what owns it) alive until it ends.

#include "base/async/Executor.hpp"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace murla {

class TransferThreads final : public Executor {
public:
    TransferThreads() = default;
    ~TransferThreads() override;
    TransferThreads(const TransferThreads&) = delete;
    TransferThreads& operator=(const TransferThreads&) = delete;

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override { return Clock::now(); }

private:
    void reapFinished(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::map<std::thread::id, std::thread> running_;
    std::vector<std::thread::id> finished_;
};

} // namespace murla
