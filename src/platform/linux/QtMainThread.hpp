#pragma once

// The application's main thread as an executor: work is posted into the Qt event loop of the
// thread that made the executor (the QCoreApplication's). Delayed work waits on that thread in
// one queue ordered by due time, under one precise Qt timer armed for the earliest item, so items
// that are overdue together still run in due order. Usable from any thread. Work still pending
// when the executor is destroyed is dropped. While it lives, its thread is the one on which
// blocking port calls are refused (base/async/BlockingCheck).

#include "base/async/BlockingCheck.hpp"
#include "base/async/Executor.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

class QObject;
class QTimer;

namespace murla {

class QtMainThread final : public MainThread {
public:
    // Call on the thread whose event loop runs the work, after the QCoreApplication exists.
    QtMainThread();
    ~QtMainThread() override;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;
    bool isCurrent() const override;

private:
    // Main thread only.
    void schedule(TimePoint due, Work work);
    void runDue();
    void arm();

    MainThreadMark mark_;
    std::unique_ptr<QObject> context_;
    QTimer* timer_; // owned by context_
    std::map<std::pair<TimePoint, std::uint64_t>, Work> delayed_;
    std::uint64_t sequence_ = 0;
};

} // namespace murla
