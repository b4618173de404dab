#pragma once

// A scripted desktop of running applications. Everything happens on the test's thread:
// activating an application (by the test or through activate()) emits applicationActivated at
// once, terminating one emits applicationTerminated.

#include "base/async/BlockingCheck.hpp"
#include "platform/Workspace.hpp"

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace murla {

class FakeWorkspace final : public Workspace {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

    explicit FakeWorkspace(pid_t ownPid = 1000, std::string ownApplicationId = "app.murla.Murla");

    void addApplication(RunningApplication application);
    // Makes `pid` the frontmost application (absent: no active window) and emits activation.
    void bringToFront(std::optional<pid_t> pid);
    void terminate(pid_t pid);
    // Answers of frontmostApplication() used, one each, before the real state.
    void queueFrontmost(std::optional<pid_t> pid);
    // Runs once, inside the next frontmostApplication(), before it answers: what the desktop
    // does while the question is out.
    void onNextFrontmostQuestion(std::function<void()> action) {
        nextQuestionAction_ = std::move(action);
    }
    // Whether lastReportedFrontmost() answers with the front application, as a desktop that
    // reports its changes does (off: nothing reported, the default).
    void setReportsFrontmost(bool reports) { reportsFrontmost_ = reports; }
    // Whether activate() moves the application to the front (it always records the request).
    void setActivationTakesEffect(bool takesEffect) { activationTakesEffect_ = takesEffect; }
    void setPhysicalMemoryBytes(std::uint64_t bytes) { physicalMemory_ = bytes; }
    const std::vector<pid_t>& activationRequests() const { return activationRequests_; }

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> lastReportedFrontmost() override;
    bool isTerminated(pid_t pid) override;
    bool activate(pid_t pid) override;
    pid_t ownPid() const override { return ownPid_; }
    std::string ownApplicationId() const override { return ownApplicationId_; }
    std::uint64_t physicalMemoryBytes() const override { return physicalMemory_; }

    Signal<RunningApplication>& applicationActivated() override { return activated_; }
    Signal<RunningApplication>& applicationTerminated() override { return terminated_; }
    Signal<>& activeDesktopChanged() override { return desktopChanged_; }
    Signal<>& screensDidSleep() override { return screensSleep_; }
    Signal<>& systemWillSleep() override { return systemSleep_; }
    Signal<>& sessionLocked() override { return locked_; }

private:
    std::optional<RunningApplication> lookup(std::optional<pid_t> pid) const;

    pid_t ownPid_;
    std::string ownApplicationId_;
    std::uint64_t physicalMemory_ = 16ULL << 30;
    std::map<pid_t, RunningApplication> applications_;
    std::map<pid_t, bool> terminated_pids_;
    std::optional<pid_t> frontmost_;
    std::deque<std::optional<pid_t>> queuedFrontmost_;
    std::function<void()> nextQuestionAction_;
    bool activationTakesEffect_ = true;
    bool reportsFrontmost_ = false;
    std::vector<pid_t> activationRequests_;
    Signal<RunningApplication> activated_;
    Signal<RunningApplication> terminated_;
    Signal<> desktopChanged_;
    Signal<> screensSleep_;
    Signal<> systemSleep_;
    Signal<> locked_;
    BlockingCallCheck blocking_;
};

} // namespace murla
