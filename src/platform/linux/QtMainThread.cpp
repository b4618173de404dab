#include "platform/linux/QtMainThread.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace murla {

QtMainThread::QtMainThread() : context_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread() = default;

void QtMainThread::post(Work work) {
    // Queued even on the main thread: work never runs inside post. Events for a destroyed
    // context object are discarded by Qt, which drops the work with it.
    QMetaObject::invokeMethod(
        context_.get(), [work = std::move(work)]() mutable { work(); }, Qt::QueuedConnection);
}

void QtMainThread::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    // Timers belong to a thread: hop to the main thread first, then start it there, measuring
    // the remaining time so the hop does not lengthen the delay.
    const TimePoint due = now() + delay;
    QObject* context = context_.get();
    post([context, due, work = std::move(work)]() mutable {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, context,
                           [work = std::move(work)]() mutable { work(); });
    });
}

Executor::TimePoint QtMainThread::now() const {
    return Clock::now();
}

bool QtMainThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

} // namespace murla
