#pragma once

// How our windows follow the state object: a view subscribes to the published values it reads,
// and however many of them change during one turn of the event loop, it refreshes once, in the
// next turn. The refresh reads the values afresh; it never writes back.

#include "base/Published.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace murla::ui {

class CoalescedRefresh {
public:
    // `owner` is the widget refreshed; a refresh scheduled after it is gone does nothing.
    CoalescedRefresh(QObject* owner, std::function<void()> refresh);
    ~CoalescedRefresh();
    CoalescedRefresh(const CoalescedRefresh&) = delete;
    CoalescedRefresh& operator=(const CoalescedRefresh&) = delete;

    template <class T> void follow(Published<T>& value) {
        subscriptions_.push_back(value.observe([this](const T&) { schedule(); }));
    }
    // Asks for a refresh in the next event-loop turn; more asks before it runs change nothing.
    void schedule();
    // Refreshes at once and drops a scheduled refresh.
    void refreshNow();
    bool isScheduled() const { return *scheduled_; }
    // Ends every subscription (the view no longer follows the state).
    void stopFollowing() { subscriptions_.clear(); }

private:
    QPointer<QObject> owner_;
    std::function<void()> refresh_;
    // Shared with the queued call, which may run after this object has gone.
    std::shared_ptr<bool> scheduled_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Subscription> subscriptions_;
};

} // namespace murla::ui
