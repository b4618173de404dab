/*
 * Publishes one answer that is absent until set: a new observer hears the current answer at once
 * if there is one, and a check counts only while the answer is true.
 */
#include "platform/fake/FakeUpdater.hpp"

namespace murla {

void FakeUpdater::setCanCheckForUpdates(bool canCheck) {
    canCheck_.set(canCheck);
}

Subscription FakeUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    if (canCheck_.value()) {
        observer(*canCheck_.value());
    }
    return canCheck_.observe([observer = std::move(observer)](const std::optional<bool>& now) {
        if (now) {
            observer(*now);
        }
    });
}

void FakeUpdater::checkForUpdates() {
    if (canCheck_.value().value_or(false)) {
        ++checks_;
    }
}

} // namespace murla
