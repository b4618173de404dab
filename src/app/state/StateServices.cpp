/*
 * Builds the function values through which the state object reaches time, delays, random jitter,
 * HTTP clients and pasting. The defaults need only the clock, main thread, workspace and
 * transport; the install functions add the paste and dictation operations afterwards, and those
 * stay empty until then. The closures hold plain pointers or references to the clock, main thread,
 * workspace and paste controller, so these must outlive every copy of the services. The transport
 * and the dictation context are shared instead, and the owner is held weakly so that a pending
 * one-shot does not keep it alive.
 */
#include "app/state/StateServices.hpp"

#include "base/Clock.hpp"
#include "base/Logger.hpp"
#include "base/async/Sleep.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace murla {

namespace {

// About 146 years: far beyond any pause a flow asks for, and clear of overflow when added to
// the executor's clock.
constexpr std::uint64_t kLongestSleepNanoseconds =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);

// The cap keeps the conversion in range: 4.0e9 s is 4e18 ns, below the signed 64-bit limit of
// about 9.22e18, so even an infinite input gives a valid delay.
Executor::Duration oneShotDelay(double seconds) {
    // Negated because every comparison with NaN is false, so `seconds <= 0` would let it through;
    // negative values end here too.
    if (!(seconds > 0)) { // also NaN
        return Executor::Duration::zero();
    }
    constexpr double longest = 4.0e9; // seconds, about 126 years
    const double clamped = std::min(seconds, longest);
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(clamped));
}

} // namespace

Task<void> sleepNanoseconds(std::uint64_t nanoseconds) {
    // The cap comes before the cast: the largest unsigned count would otherwise turn into -1, a
    // delay already over.
    const auto delay = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(nanoseconds, kLongestSleepNanoseconds)));
    co_await sleepFor(delay);
}

StateServices StateServices::defaults(Context context) {
    StateServices services;
    // Addresses of the objects behind the context's references, since the closures outlive the
    // by-value context itself.
    const Clock* clock = &context.clock;
    MainThread* mainThread = &context.mainThread;
    Workspace* workspace = &context.workspace;

    services.currentDate = [clock] { return clock->now(); };
    services.logLifecycle = [](const std::string& line) {
        SystemLogger::shared().info(LogCategory::lifecycle, line);
    };

    services.scheduleRewritePreviewOneShot =
        [mainThread, owner = context.owner](double seconds, std::function<void()> action) {
            // The owner is checked when the delay ends, not when it is scheduled. An empty action
            // is accepted and does nothing.
            mainThread->postAfter(oneShotDelay(seconds), [owner, action = std::move(action)] {
                if (owner.lock() && action) {
                    action();
                }
            });
        };

    services.isRewritePreviewTargetLive = [workspace](const RunningApplication& application) {
        return !workspace->isTerminated(application.pid);
    };

    services.makeAPIClient = [transport = context.httpTransport, clock](const std::string& url) {
        return MurlaAPIClient(url, transport,
                              MurlaAPIClient::defaultCloudVoiceRequestTimeoutInterval, *clock);
    };

    // Copying a std::function copies its closure, so the engine sits behind a shared pointer:
    // copies of the services continue one sequence instead of repeating the same draws. Equal
    // seeds give equal sequences.
    auto generator = std::make_shared<std::mt19937_64>(context.jitterSeed);
    services.cloudVoiceRetryJitter = [generator] {
        // Every draw divided by the largest possible one: both ends of [0, 1] can come up.
        return static_cast<double>((*generator)()) / static_cast<double>(std::mt19937_64::max());
    };

    services.cloudVoiceSleep = [](std::uint64_t nanoseconds) {
        return sleepNanoseconds(nanoseconds);
    };
    services.cloudVoicePollSleep = [](std::uint64_t nanoseconds) {
        return sleepNanoseconds(nanoseconds);
    };

    services.rewritePreviewFrontmostProcessID = [workspace]() -> std::optional<pid_t> {
        if (auto application = workspace->frontmostApplication()) {
            return application->pid;
        }
        return std::nullopt;
    };
    services.makeFocusedSelectionExportLiveCaptureOptionsGate =
        [](const std::optional<RunningApplication>&) {
            return FocusedSelectionExportLiveCaptureOptionsGate{
                [](const FocusedSelectionExportCopyCommandPipelineRequest&) {
                    return SelectionCaptureOptions::plainTextOnly();
                }};
        };
    return services;
}

PasteRequest StateServices::pasteRequestFor(const AcceptedRewritePreviewApplyRequest& request) {
    PasteRequest paste;
    paste.text = request.receiptCandidate.acceptedText;
    paste.target = request.receiptCandidate.targetApp;
    paste.selectionContext = request.selectionContext;
    paste.requiresSelectionContext = true;
    paste.allowCopyFallback = request.allowCopyFallback;
    paste.cancellationToken = request.cancellationToken;
    paste.permittedActivationProcessIDs = std::nullopt;
    paste.reactivateWhileWaiting = true;
    paste.validateImmediatelyBeforeMutation = nullptr;
    paste.writesOnlyTheChange = true;
    return paste;
}

// Leaves pasteController as it is; only the overload taking a controller sets it.
void StateServices::installPasteSenders(VerifiedPaste paste, CopyAndPaste copyAndPaste,
                                        SendUndo sendUndo) {
    dictationPasteSender = std::move(copyAndPaste);
    rewritePreviewApplySender = [paste =
                                     std::move(paste)](AcceptedRewritePreviewApplyRequest request) {
        return paste(pasteRequestFor(request));
    };
    rewritePreviewUndoSender = std::move(sendUndo);
}

void StateServices::installPasteSenders(PasteController& controller) {
    pasteController = &controller;
    installPasteSenders(
        [&controller](PasteRequest request) { return controller.paste(std::move(request)); },
        [&controller](PasteRequest request, std::function<void(PasteOutcome)> completion) {
            controller.copyAndPaste(std::move(request), std::move(completion));
        },
        [&controller](std::optional<RunningApplication> target,
                      std::function<void(bool)> completion) {
            controller.sendUndo(std::move(target), std::move(completion));
        });
}

void StateServices::installDictationInserter(
    std::shared_ptr<const DictationInsertionContext> context) {
    // Copies the context, which the next closure moves from; with the two assignments swapped,
    // this one would capture a null pointer.
    hideLauncherWindow = [context] {
        // An unset hide function gives false, the same answer as a launcher window that does not
        // hold the keyboard.
        return context->hideLauncherWindow && context->hideLauncherWindow();
    };
    insertDictationText = [context = std::move(context)](DictationInsertionTarget target,
                                                         std::string text) {
        return target.insert(std::move(text), context);
    };
}

} // namespace murla
