#include "platform/linux/QtMainThread.hpp"

#include "base/async/TsanHandoff.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>

namespace murla {

namespace {

// One piece of work as an event of its own: it is complete before Qt's queue takes it, and the
// receiver learns of it only through the pointer Qt hands back, so the hand-over can be told to
// ThreadSanitizer around the queue without reading the event first. A functor queued through
// invokeMethod would be written inside Qt's call and read before it could be announced.
class WorkEvent final : public QEvent {
public:
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    explicit WorkEvent(Executor::Work work) : QEvent(type()), work_(std::move(work)) {}
    void run() { work_(); }

private:
    Executor::Work work_;
};

class WorkReceiver final : public QObject {
public:
    bool event(QEvent* event) override {
        // Before the event's first field is read: the hand-over covers its allocation too.
        handOffAcquire(event);
        if (event->type() != WorkEvent::type()) {
            return QObject::event(event);
        }
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

} // namespace

QtMainThread::QtMainThread()
    : context_(std::make_unique<WorkReceiver>()), timer_(new QTimer(context_.get())) {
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
    auto* event = new WorkEvent(std::move(work));
    handOffRelease(event);
    QCoreApplication::postEvent(context_.get(), event);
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
