/*
 * Merges many change notices into one queued call, with two shared flags telling that call whether
 * it still has work.
 */
#include "ui/design/CoalescedRefresh.hpp"

#include <QMetaObject>

namespace murla::ui {

CoalescedRefresh::CoalescedRefresh(QObject* owner, std::function<void()> refresh)
    : owner_(owner), refresh_(std::move(refresh)) {}

CoalescedRefresh::~CoalescedRefresh() {
    *alive_ = false;
}

void CoalescedRefresh::schedule() {
    if (*scheduled_ || owner_.isNull()) {
        return;
    }
    *scheduled_ = true;
    QMetaObject::invokeMethod(
        owner_.data(),
        [this, alive = alive_, scheduled = scheduled_] {
            if (!*alive || !*scheduled) {
                return;
            }
            *scheduled = false;
            // The flag is already down here, so a change made during the refresh can queue another
            // one.
            refresh_();
        },
        Qt::QueuedConnection);
}

void CoalescedRefresh::refreshNow() {
    *scheduled_ = false;
    refresh_();
}

} // namespace murla::ui
