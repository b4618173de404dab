// The last other application in front as the windows read it, and the two per-application allow
// lists.

#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/RewriteReviewFlow.hpp"

#include "base/Logger.hpp"
#include "base/Unicode.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace murla {

namespace {

constexpr std::string_view kCurrentTargetFallbackName = "current target app";

// The view points into `app`, so it is valid only while that object lives and keeps its id
// unchanged. An application with an empty id gives a present but empty view; only a missing
// application gives nullopt.
std::optional<std::string_view> applicationIdOf(const std::optional<RunningApplication>& app) {
    if (!app) {
        return std::nullopt;
    }
    return std::string_view(app->applicationId);
}

} // namespace

// ---- The application in front, as the windows read it --------------------------------------

const std::optional<RunningApplication>& MurlaAppState::previousApplication() const {
    return frontmost_->previousApplication();
}

// ---- Copy fallback allow list ----------------------------------------------------------------

void MurlaAppState::setClipboardFallbackAllowed(bool allowed, std::string_view bundleID,
                                                const std::optional<std::string>& appName) {
    // The trimmed id is the key for both the set and the name map, so " com.example.notes " and
    // "com.example.notes" are one entry. An id that is blank after trimming changes nothing.
    const std::string id = unicode::trim(bundleID);
    if (id.empty()) {
        return;
    }
    // Copies are edited and then set as a whole, so each change goes through `set`.
    auto ids = clipboardFallbackAllowedBundleIDs.value();
    auto names = clipboardFallbackAllowedAppNames.value();
    if (allowed) {
        ids.insert(id);
        clipboardFallbackAllowedBundleIDs.set(std::move(ids));
        const std::string name = unicode::trim(appName.value_or(std::string()));
        // Allowing without a usable name still counts: the id is already in the set, and a name
        // stored earlier for it stays as it was.
        if (name.empty()) {
            return;
        }
        names[id] = name;
        clipboardFallbackAllowedAppNames.set(std::move(names));
    } else {
        // Erasing an id that is not listed does no harm, so withdrawing twice ends in the same
        // state. The name goes with the id, leaving no label for an application that is no longer
        // allowed.
        ids.erase(id);
        clipboardFallbackAllowedBundleIDs.set(std::move(ids));
        names.erase(id);
        clipboardFallbackAllowedAppNames.set(std::move(names));
    }
}

// Tries three sources in order: the stored name, the application id, then a fixed phrase. With no
// name and the id "com.example.notes" the result is that id; with neither it is "current target
// app". The result is therefore never empty.
std::string MurlaAppState::currentClipboardFallbackTargetName() const {
    if (!previousAppName.value().empty()) {
        return previousAppName.value();
    }
    const std::optional<RunningApplication>& previousApp = frontmost_->previousApplication();
    if (previousApp && !previousApp->applicationId.empty()) {
        return previousApp->applicationId;
    }
    return std::string(kCurrentTargetFallbackName);
}

// ---- Focused-selection export allow list ----------------------------------------------------

FocusedSelectionExportProbeAuthorization MurlaAppState::focusedSelectionExportAuthorization(
    const std::optional<RunningApplication>& application) const {
    // Built afresh from the stored set on each call, so a change to the allow list counts from the
    // next question on.
    const FocusedSelectionExportPermissionState state(
        focusedSelectionExportAllowedBundleIDs.value());
    return state.authorization(applicationIdOf(application));
}

// Compares against the one authorizing value, so every other outcome, including those for a
// missing application, reads as not listed.
bool MurlaAppState::isCurrentTargetInFocusedSelectionExportAllowList() const {
    return focusedSelectionExportAuthorization(frontmost_->previousApplication()) ==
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
    // The ids are set before the names, in both directions: an observer of the names already finds
    // the allow list up to date.
    focusedSelectionExportAllowedBundleIDs.set(state.allowedBundleIDs());
    auto names = focusedSelectionExportAllowedAppNames.value();
    if (!allowed) {
        names.erase(id);
        focusedSelectionExportAllowedAppNames.set(std::move(names));
        return;
    }
    const std::string name = unicode::trim(appName.value_or(std::string()));
    // As with the clipboard list, a blank name leaves the permission granted and any earlier name
    // untouched.
    if (name.empty()) {
        return;
    }
    names[id] = name;
    focusedSelectionExportAllowedAppNames.set(std::move(names));
}

// Both allow lists speak of the same previous application, so they share one name and its
// fallbacks.
std::string MurlaAppState::currentFocusedSelectionExportTargetName() const {
    return currentClipboardFallbackTargetName();
}

// The desktop's events reach the open review directly.
std::shared_ptr<FrontmostApplication>
MurlaAppState::Construction::makeFrontmost(MurlaAppState& state, const FlowContext& context) {
    // The boundary lambdas look up `rewriteReview_` when an event arrives, so it need not exist
    // yet when this runs, but it must before the first event is delivered. They hold `state` by
    // reference and do not extend its life.
    return FrontmostApplication::make(FrontmostApplication::Ports{
        .mainThread = context.mainThread,
        .blocking = context.blocking,
        .workspace = state.workspace(),
        .ownApplicationId = state.internals_->ownBundleID,
        .previousAppName = state.previousAppName,
        .activationBoundary =
            [&state](const RunningApplication& application) {
                state.rewriteReview_->handleRewritePreviewActivationBoundary(application);
            },
        .privacyBoundary =
            [&state] { state.rewriteReview_->handleRewritePreviewPrivacyBoundary(); },
        .terminationBoundary =
            [&state](const RunningApplication& application) {
                state.rewriteReview_->handleRewritePreviewTerminationBoundary(application);
            },
        .learnFocus =
            [accessibility = &state.accessibility()](const RunningApplication& application) {
                // Uses the accessibility port captured by pointer, so that port must outlive the
                // tracker. A line is logged only when the call returns true, and it carries the
                // pid alone, not the application's name or id.
                if (accessibility->learnFocus(application.pid)) {
                    SystemLogger::shared().info(LogCategory::lifecycle,
                                                "focus learned pid=" +
                                                    std::to_string(application.pid));
                }
            }});
}

} // namespace murla
