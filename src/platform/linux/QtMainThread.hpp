#pragma once

// The application's main thread as an executor: work is posted into the Qt event loop of the
// thread that made the executor (the QCoreApplication's), delayed work through precise Qt timers
// started on that thread. Usable from any thread. Work still pending when the executor is
// destroyed is dropped.

#include "base/async/Executor.hpp"

#include <memory>

class QObject;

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
    std::unique_ptr<QObject> context_;
};

} // namespace murla
