/*
 * Models a desktop as applications by pid, one frontmost pid and a record of ended pids.
 * activate() goes through bringToFront(), which emits the activation signal. Both questions about
 * the front application resolve a pid with lookup(), but only frontmostApplication() uses up
 * queued answers.
 */
#include "platform/fake/FakeWorkspace.hpp"

#include <utility>

namespace murla {

FakeWorkspace::FakeWorkspace(pid_t ownPid, std::string ownApplicationId)
    : ownPid_(ownPid), ownApplicationId_(std::move(ownApplicationId)) {}

void FakeWorkspace::addApplication(RunningApplication application) {
    const pid_t pid = application.pid;
    applications_[pid] = std::move(application);
    terminated_pids_.erase(pid);
}

std::optional<RunningApplication> FakeWorkspace::lookup(std::optional<pid_t> pid) const {
    if (!pid) {
        return std::nullopt;
    }
    auto it = applications_.find(*pid);
    if (it == applications_.end()) {
        // An unknown pid still yields an application with just its pid filled in; absent means
        // that no pid was given.
        return RunningApplication{*pid, {}, {}, {}};
    }
    return it->second;
}

void FakeWorkspace::bringToFront(std::optional<pid_t> pid) {
    frontmost_ = pid;
    if (auto application = lookup(pid)) {
        activated_.emit(*application);
    }
}

void FakeWorkspace::terminate(pid_t pid) {
    terminated_pids_[pid] = true;
    if (frontmost_ == pid) {
        // Cleared before the signal, so a handler that asks for the front application does not get
        // the ended one.
        frontmost_.reset();
    }
    if (auto application = lookup(pid)) {
        terminated_.emit(*application);
    }
}

void FakeWorkspace::queueFrontmost(std::optional<pid_t> pid) {
    queuedFrontmost_.push_back(pid);
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
    blocking_.check("FakeWorkspace::frontmostApplication");
    // The member is emptied before the call, so the action runs once and may set another for the
    // next question.
    if (auto action = std::exchange(nextQuestionAction_, nullptr)) {
        action();
    }
    if (!queuedFrontmost_.empty()) {
        auto pid = queuedFrontmost_.front();
        queuedFrontmost_.pop_front();
        return lookup(pid);
    }
    return lookup(frontmost_);
}

std::optional<RunningApplication> FakeWorkspace::lastReportedFrontmost() {
    return reportsFrontmost_ ? lookup(frontmost_) : std::nullopt;
}

bool FakeWorkspace::isTerminated(pid_t pid) {
    return terminated_pids_.contains(pid);
}

bool FakeWorkspace::activate(pid_t pid) {
    blocking_.check("FakeWorkspace::activate");
    activationRequests_.push_back(pid);
    if (isTerminated(pid)) {
        return false;
    }
    // An application already in front gets no second activation signal.
    if (activationTakesEffect_ && frontmost_ != pid) {
        bringToFront(pid);
    }
    return true;
}

} // namespace murla
