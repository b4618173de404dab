#include "platform/linux/QtMainThread.hpp"

#include "base/async/TsanHandoff.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>

namespace murla {

QtMainThread::QtMainThread()
    : context_(std::make_unique<QObject>()), timer_(new QTimer(context_.get())) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { runDue(); });
}

QtMainThread::~QtMainThread() {
    // The timer goes with the context; pending work is dropped without running.
    context_.reset();
}

void QtMainThread::post(Work work) {
    // Queued even on the main thread: work never runs inside post. Events for a destroyed
    // context object are discarded by Qt, which drops the work with it.
    auto boxed = std::make_shared<Work>(std::move(work));
    handOffRelease(boxed.get());
    QMetaObject::invokeMethod(
        context_.get(),
        [boxed] {
            handOffAcquire(boxed.get());
            (*boxed)();
        },
        Qt::QueuedConnection);
}

void QtMainThread::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    // The queue belongs to the main thread: hop there first. The due time is taken now, so the
    // hop does not lengthen the delay.
    const TimePoint due = now() + delay;
    post([this, due, work = std::move(work)]() mutable { schedule(due, std::move(work)); });
}

void QtMainThread::schedule(TimePoint due, Work work) {
    delayed_.emplace(std::make_pair(due, sequence_++), std::move(work));
    arm();
}

void QtMainThread::runDue() {
    // Qt counts whole milliseconds on its own clock and may fire a little early; what is not due
    // yet waits for the next round.
    while (!delayed_.empty() && delayed_.begin()->first.first <= Clock::now()) {
        auto node = delayed_.extract(delayed_.begin());
        node.mapped()();
    }
    arm();
}

void QtMainThread::arm() {
    if (delayed_.empty()) {
        timer_->stop();
        return;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(delayed_.begin()->first.first - Clock::now());
    timer_->start(std::max(left, std::chrono::milliseconds(0)));
}

Executor::TimePoint QtMainThread::now() const {
    return Clock::now();
}

bool QtMainThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

} // namespace murla
