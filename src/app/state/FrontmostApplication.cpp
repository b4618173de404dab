// The last other application in front, asked of the desktop and followed through its events, and
// the desktop events that end or downgrade an open review.

#include "app/state/FrontmostApplication.hpp"

#include "app/state/flows/FlowGuard.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <chrono>
#include <string_view>
#include <tuple>
#include <utility>

namespace murla {

namespace {

constexpr std::string_view kUnknownApplicationName = "Unknown";
// Long enough for a window manager on a busy machine to name the window it just focused.
constexpr int kFrontmostSwitchPolls = 10;
constexpr std::chrono::milliseconds kFrontmostSwitchPollInterval{20};

// Runs the tracker's read only if the tracker still exists when the task starts.
Task<void> readIfAlive(std::weak_ptr<FrontmostApplication> weakTracker) {
    Task<void> body;
    {
        const auto tracker = weakTracker.lock();
        if (!tracker) {
            co_return;
        }
        body = tracker->read();
    }
    co_await std::move(body);
}

} // namespace

bool isOwnApplication(const RunningApplication& application, const std::string& ownApplicationId) {
    return !application.applicationId.empty() && application.applicationId == ownApplicationId;
}

std::shared_ptr<FrontmostApplication> FrontmostApplication::make(Ports ports) {
    return std::shared_ptr<FrontmostApplication>(new FrontmostApplication(std::move(ports)));
}

Task<void> FrontmostApplication::read() {
    // An X round trip: asked on the blocking executor. An activation reported while it was asked
    // is newer than its answer.
    const FlowGuard<FrontmostApplication> guard(*this);
    const std::uint64_t activations = activations_;
    Workspace* workspace = &ports_.workspace;
    const std::optional<RunningApplication> front = co_await runBlocking(
        ports_.blocking, [workspace] { return workspace->frontmostApplication(); });
    auto self = guard.alive();
    if (self && front && self->activations_ == activations) {
        self->record(*front);
        // Already in front when the program started: it has announced no focus since.
        self->learnFocusOf(*front);
    }
}

Task<std::optional<RunningApplication>> FrontmostApplication::readAtPress() {
    const AtPress press = co_await readAtPress({});
    co_return press.application;
}

Task<FrontmostApplication::AtPress>
FrontmostApplication::readAtPress(std::function<void(const RunningApplication&)> readFront) {
    const FlowGuard<FrontmostApplication> guard(*this);
    const std::uint64_t activations = activations_;
    Workspace* workspace = &ports_.workspace;
    Executor* blocking = &ports_.blocking;
    const std::string own = ports_.ownApplicationId;
    // The window manager's answer, and what the caller reads of the application it names in the
    // same trip to the pool, unless that application is this one.
    auto ask = [workspace, &own, &readFront] {
        std::pair<std::optional<RunningApplication>, bool> answer{workspace->frontmostApplication(),
                                                                  false};
        const auto& front = answer.first;
        if (readFront && front && !isOwnApplication(*front, own)) {
            readFront(*front);
            answer.second = true;
        }
        return answer;
    };
    auto [front, frontRead] = co_await runBlocking(*blocking, ask);
    // Openbox and others take the focus from one window before they name the next: pressed in
    // that moment, the key would go to the window the user just left. News of an activation
    // that arrives while no window is named is of the window coming to the front.
    for (int poll = 0; !front && poll < kFrontmostSwitchPolls; ++poll) {
        co_await sleepFor(kFrontmostSwitchPollInterval);
        auto self = guard.alive();
        if (!self || self->activations_ != activations) {
            break;
        }
        std::tie(front, frontRead) = co_await runBlocking(*blocking, ask);
    }
    auto self = guard.alive();
    if (!self) {
        co_return AtPress{};
    }
    if (front) {
        self->record(*front);
    }
    co_return AtPress{.application = self->previousApp_, .frontRead = frontRead};
}

void FrontmostApplication::record(const RunningApplication& application) {
    ++activations_;
    if (isOwnApplication(application, ports_.ownApplicationId)) {
        return;
    }
    previousApp_ = application;
    ports_.previousAppName.set(application.name.empty() ? std::string(kUnknownApplicationName)
                                                        : application.name);
}

namespace {

// A search of another application's tree: on the blocking executor, in a task of its own that
// nobody waits for.
Task<void> learnFocusOffMain(Executor& blocking,
                             std::function<void(const RunningApplication&)> learn,
                             RunningApplication application) {
    co_await runBlocking(blocking, [&learn, &application] { learn(application); });
}

} // namespace

void FrontmostApplication::learnFocusOf(const RunningApplication& application) {
    if (!ports_.learnFocus || isOwnApplication(application, ports_.ownApplicationId)) {
        return;
    }
    spawn(ports_.mainThread, learnFocusOffMain(ports_.blocking, ports_.learnFocus, application));
}

void FrontmostApplication::startTracking() {
    // The read starts on a later turn of the main thread, and only while the tracker exists.
    spawn(ports_.mainThread, readIfAlive(weak_from_this()));
    observe();
}

void FrontmostApplication::observe() {
    // The handlers run inside the desktop's signal; the work waits for a later turn of the main
    // thread, and only while the tracker exists.
    const std::weak_ptr<FrontmostApplication> weakSelf = weak_from_this();
    Executor* main = &ports_.mainThread;
    Workspace& workspace = ports_.workspace;
    activationObserver_ = workspace.applicationActivated().connect(
        [weakSelf, main](const RunningApplication& application) {
            main->post([weakSelf, application] {
                if (auto self = weakSelf.lock()) {
                    self->ports_.activationBoundary(application);
                    self->record(application);
                    self->learnFocusOf(application);
                }
            });
        });
    auto privacyBoundary = [weakSelf, main] {
        main->post([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->ports_.privacyBoundary();
            }
        });
    };
    for (Signal<>* signal : {&workspace.activeDesktopChanged(), &workspace.screensDidSleep(),
                             &workspace.sessionLocked(), &workspace.systemWillSleep()}) {
        contextBoundaryObservers_.push_back(signal->connect(privacyBoundary));
    }
    contextBoundaryObservers_.push_back(workspace.applicationTerminated().connect(
        [weakSelf, main](const RunningApplication& application) {
            main->post([weakSelf, application] {
                if (auto self = weakSelf.lock()) {
                    self->ports_.terminationBoundary(application);
                }
            });
        }));
}

} // namespace murla
