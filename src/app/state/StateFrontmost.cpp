// The last other application in front, the desktop events that end or downgrade an open review,
// and the two per-application allow lists.

#include "app/state/FrontmostApplication.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"

#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace murla {

namespace {

constexpr std::string_view kUnknownApplicationName = "Unknown";
constexpr std::string_view kCurrentTargetFallbackName = "current target app";
// Long enough for a window manager on a busy machine to name the window it just focused.
constexpr int kFrontmostSwitchPolls = 10;
constexpr std::chrono::milliseconds kFrontmostSwitchPollInterval{20};

std::optional<std::string_view> applicationIdOf(const std::optional<RunningApplication>& app) {
    if (!app) {
        return std::nullopt;
    }
    return std::string_view(app->applicationId);
}

} // namespace

Task<void> FrontmostApplication::read(MurlaAppState& state) {
    // An X round trip: asked on the blocking executor. An activation reported while it was asked
    // is newer than its answer.
    const std::uint64_t activations = state.internals_->frontmostActivations;
    Workspace* workspace = &state.workspace();
    const std::weak_ptr<MurlaAppState> weakSelf = state.weak_from_this();
    const std::optional<RunningApplication> front = co_await runBlocking(
        state.blockingExecutor(), [workspace] { return workspace->frontmostApplication(); });
    auto self = weakSelf.lock();
    if (self && front && self->internals_->frontmostActivations == activations) {
        record(*self, *front);
    }
}

Task<std::optional<RunningApplication>> FrontmostApplication::readAtPress(MurlaAppState& state) {
    const AtPress press = co_await readAtPress(state, {});
    co_return press.application;
}

Task<FrontmostApplication::AtPress>
FrontmostApplication::readAtPress(MurlaAppState& state,
                                  std::function<void(const RunningApplication&)> readFront) {
    const std::uint64_t activations = state.internals_->frontmostActivations;
    Workspace* workspace = &state.workspace();
    const std::string own = state.internals_->ownBundleID;
    const std::weak_ptr<MurlaAppState> weakSelf = state.weak_from_this();
    // The window manager's answer, and what the caller reads of the application it names in the
    // same trip to the pool, unless that application is this one.
    auto ask = [workspace, &own, &readFront] {
        std::pair<std::optional<RunningApplication>, bool> answer{workspace->frontmostApplication(),
                                                                  false};
        const auto& front = answer.first;
        if (readFront && front && (front->applicationId.empty() || front->applicationId != own)) {
            readFront(*front);
            answer.second = true;
        }
        return answer;
    };
    auto [front, read] = co_await runBlocking(state.blockingExecutor(), ask);
    // Openbox and others take the focus from one window before they name the next: pressed in
    // that moment, the key would go to the window the user just left. News of an activation
    // that arrives while no window is named is of the window coming to the front.
    for (int poll = 0; !front && poll < kFrontmostSwitchPolls; ++poll) {
        co_await sleepFor(kFrontmostSwitchPollInterval);
        auto self = weakSelf.lock();
        if (!self || self->internals_->frontmostActivations != activations) {
            break;
        }
        std::tie(front, read) = co_await runBlocking(self->blockingExecutor(), ask);
    }
    auto self = weakSelf.lock();
    if (!self) {
        co_return AtPress{};
    }
    if (front) {
        record(*self, *front);
    }
    co_return AtPress{.application = self->internals_->previousApp, .frontRead = read};
}

void FrontmostApplication::record(MurlaAppState& state, const RunningApplication& application) {
    ++state.internals_->frontmostActivations;
    // Our own popover and panel take the focus too; they are never the target.
    if (!application.applicationId.empty() &&
        application.applicationId == state.internals_->ownBundleID) {
        return;
    }
    state.internals_->previousApp = application;
    state.previousAppName.set(application.name.empty() ? std::string(kUnknownApplicationName)
                                                       : application.name);
}

void FrontmostApplication::startTracking(MurlaAppState& state) {
    // The read starts on a later turn of the main thread, and only while the object exists.
    spawn(state.mainThread(),
          MurlaAppState::runIfAlive(state.weak_from_this(),
                                    [](MurlaAppState& alive) { return read(alive); }));
    observe(state);
}

void FrontmostApplication::observe(MurlaAppState& state) {
    // The handlers run inside the desktop's signal; the work waits for a later turn of the main
    // thread, and only while the state object exists.
    const std::weak_ptr<MurlaAppState> weakSelf = state.weak_from_this();
    MainThread* main = &state.mainThread();
    Workspace& workspace = state.workspace();
    MurlaAppState::Internals& internals = *state.internals_;
    internals.activationObserver = workspace.applicationActivated().connect(
        [weakSelf, main](const RunningApplication& application) {
            main->post([weakSelf, application] {
                if (auto self = weakSelf.lock()) {
                    self->handleRewritePreviewActivationBoundary(application);
                    record(*self, application);
                }
            });
        });
    auto privacyBoundary = [weakSelf, main] {
        main->post([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->handleRewritePreviewPrivacyBoundary();
            }
        });
    };
    for (Signal<>* signal : {&workspace.activeDesktopChanged(), &workspace.screensDidSleep(),
                             &workspace.sessionLocked(), &workspace.systemWillSleep()}) {
        internals.contextBoundaryObservers.push_back(signal->connect(privacyBoundary));
    }
    internals.contextBoundaryObservers.push_back(workspace.applicationTerminated().connect(
        [weakSelf, main](const RunningApplication& application) {
            main->post([weakSelf, application] {
                if (auto self = weakSelf.lock()) {
                    self->handleRewritePreviewTerminationBoundary(application);
                }
            });
        }));
}

// ---- The application in front, as the windows read it --------------------------------------

const std::optional<RunningApplication>& MurlaAppState::previousApplication() const {
    return internals_->previousApp;
}

// ---- Copy fallback allow list ----------------------------------------------------------------

void MurlaAppState::setClipboardFallbackAllowed(bool allowed, std::string_view bundleID,
                                                const std::optional<std::string>& appName) {
    const std::string id = unicode::trim(bundleID);
    if (id.empty()) {
        return;
    }
    auto ids = clipboardFallbackAllowedBundleIDs.value();
    auto names = clipboardFallbackAllowedAppNames.value();
    if (allowed) {
        ids.insert(id);
        clipboardFallbackAllowedBundleIDs.set(std::move(ids));
        const std::string name = unicode::trim(appName.value_or(std::string()));
        if (name.empty()) {
            return;
        }
        names[id] = name;
        clipboardFallbackAllowedAppNames.set(std::move(names));
    } else {
        ids.erase(id);
        clipboardFallbackAllowedBundleIDs.set(std::move(ids));
        names.erase(id);
        clipboardFallbackAllowedAppNames.set(std::move(names));
    }
}

std::string MurlaAppState::currentClipboardFallbackTargetName() const {
    if (!previousAppName.value().empty()) {
        return previousAppName.value();
    }
    const std::optional<RunningApplication>& previousApp = internals_->previousApp;
    if (previousApp && !previousApp->applicationId.empty()) {
        return previousApp->applicationId;
    }
    return std::string(kCurrentTargetFallbackName);
}

// ---- Focused-selection export allow list ----------------------------------------------------

FocusedSelectionExportProbeAuthorization MurlaAppState::focusedSelectionExportAuthorization(
    const std::optional<RunningApplication>& application) const {
    const FocusedSelectionExportPermissionState state(
        focusedSelectionExportAllowedBundleIDs.value());
    return state.authorization(applicationIdOf(application));
}

bool MurlaAppState::isCurrentTargetInFocusedSelectionExportAllowList() const {
    return focusedSelectionExportAuthorization(internals_->previousApp) ==
           FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget;
}

void MurlaAppState::setFocusedSelectionExportAllowed(bool allowed, std::string_view bundleID,
                                                     const std::optional<std::string>& appName) {
    const std::string id = unicode::trim(bundleID);
    if (id.empty()) {
        return;
    }
    // Rebuilt from the stored set, so blank stored ids go and the others are kept trimmed.
    FocusedSelectionExportPermissionState state(focusedSelectionExportAllowedBundleIDs.value());
    state.setAllowed(allowed, id);
    focusedSelectionExportAllowedBundleIDs.set(state.allowedBundleIDs());
    auto names = focusedSelectionExportAllowedAppNames.value();
    if (!allowed) {
        names.erase(id);
        focusedSelectionExportAllowedAppNames.set(std::move(names));
        return;
    }
    const std::string name = unicode::trim(appName.value_or(std::string()));
    if (name.empty()) {
        return;
    }
    names[id] = name;
    focusedSelectionExportAllowedAppNames.set(std::move(names));
}

std::string MurlaAppState::currentFocusedSelectionExportTargetName() const {
    return currentClipboardFallbackTargetName();
}

} // namespace murla
