#include "ui/shell/MurlaApp.hpp"

#include "app/account/HttpsSignInServiceClient.hpp"
#include "app/account/KeychainCloudAuthSessionStore.hpp"
#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/PasteController.hpp"
#include "app/delivery/export/FocusedSelectionExportLiveCaptureOptionsGateFactory.hpp"
#include "app/diagnostics/MacDiagnosticRuntime.hpp"
#include "app/dictation/AudioRecorder.hpp"
#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateRewritePreviewPanelModel.hpp"
#include "base/AppPaths.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "base/FileWorkCheck.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "base/SerialWriter.hpp"
#include "base/async/Executor.hpp"
#include "base/async/FreezeDetector.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/popover/CheckForUpdatesView.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/review/InlineDiffTextView.hpp"
#include "ui/review/RewritePreviewPanelPresenter.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/shell/AccessibilitySettingsOpener.hpp"
#include "ui/shell/PopupHotKeys.hpp"
#include "ui/shell/TrayIcon.hpp"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

// Last: Xlib defines macros (Bool, Status, None) that Qt's headers must not see.
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/CurlHttpTransport.hpp"
#include "platform/linux/LibsecretSecretStore.hpp"
#include "platform/linux/LinuxMicrophonePermission.hpp"
#include "platform/linux/PosixProcessRunner.hpp"
#include "platform/linux/PulseAudioCapture.hpp"
#include "platform/linux/QtMainThread.hpp"
#include "platform/linux/UnavailableUpdater.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11Connection.hpp"
#include "platform/linux/X11GlobalKeyMonitor.hpp"
#include "platform/linux/X11HotKeys.hpp"
#include "platform/linux/X11KeySynth.hpp"
#include "platform/linux/X11Workspace.hpp"

namespace murla {

namespace {

// Short enough that a gap well past it is the loop stalling, long enough to cost nothing.
constexpr std::chrono::milliseconds kHeartbeatInterval{100};

// Write end of the pipe a SIGTERM or SIGINT is turned into, so that quitting runs on the main
// thread through the ordinary quit path.
int signalPipeWrite = -1;

void forwardQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT turned into bytes on a pipe for as long as the object lives.
class QuitSignals {
public:
    QuitSignals() = default;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    ~QuitSignals() {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        signalPipeWrite = -1;
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool install() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        signalPipeWrite = fds_[1];
        struct sigaction action {};
        action.sa_handler = forwardQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
               ::sigaction(SIGINT, &action, nullptr) == 0;
    }
    int readEnd() const { return fds_[0]; }
    void drain() {
        char bytes[16];
        while (::read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// The signing key of served model lists, set when the program is configured (empty: only the
// built-in list is used).
#ifndef MURLA_MODEL_REGISTRY_KEY_ID
#define MURLA_MODEL_REGISTRY_KEY_ID ""
#endif
#ifndef MURLA_MODEL_REGISTRY_PUBLIC_KEY
#define MURLA_MODEL_REGISTRY_PUBLIC_KEY ""
#endif

Task<ModelRegistryResponse> loadModelRegistry(std::string baseURL,
                                              std::shared_ptr<HttpTransport> transport,
                                              const Clock* clock) {
    const MurlaAPIClient client(std::move(baseURL), std::move(transport),
                                MurlaAPIClient::defaultCloudVoiceRequestTimeoutInterval, *clock);
    co_return co_await client.modelRegistry();
}

// Without X11 there is no window of ours to show either, unless the session is Wayland and Qt can
// reach it: then the reason is also shown in a message box.
void showDesktopUnavailableMessage(int argc, char** argv, const std::string& message) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0') {
        return;
    }
    std::filesystem::path socket(wayland);
    if (socket.is_relative()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') {
            return;
        }
        socket = std::filesystem::path(runtime) / socket;
    }
    std::error_code error;
    if (!std::filesystem::is_socket(socket, error)) {
        return;
    }
    // Qt ends the process when a platform cannot be loaded: only try one that is installed.
    const std::filesystem::path platforms =
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
        "platforms";
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(platforms, error)) {
        if (entry.path().filename().string().starts_with("libqwayland")) {
            found = true;
            break;
        }
    }
    if (!found) {
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Murla"), QString::fromStdString(message));
}

// The part of the launch that waits, each step awaited before the next; the state object is held
// for as long as it runs. None of these steps throws.
Task<void> runLaunchSteps(std::shared_ptr<MurlaAppState> state,
                          std::function<void()> presentOnboarding) {
    co_await state->revalidatePersistedParakeetIfNeeded();
    // Shown without waiting for the window to close.
    if (!state->onboardingCompletedAt.value() && presentOnboarding) {
        presentOnboarding();
    }
    co_await state->refreshStoredCloudSessionIfAvailable();
    co_await state->resumePendingCloudVoiceJobs();
    co_await state->requestLocalRewriteModelWarmup(LocalModelWarmupTrigger::launch);
}

// The quiet refresh of the stored session, while the state object exists.
Task<void> refreshStoredSession(std::weak_ptr<MurlaAppState> weakState) {
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    Task<void> refresh = state->refreshStoredCloudSessionIfAvailable();
    state.reset();
    co_await std::move(refresh);
}

// What every opening of the popover looks at again: the stored session, then the cloud
// dictations still waiting in the queue (with the session it just refreshed).
Task<void> refreshSessionAndResumeDictations(std::weak_ptr<MurlaAppState> weakState) {
    co_await refreshStoredSession(weakState);
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    Task<void> resume = state->resumePendingCloudVoiceJobs();
    state.reset();
    co_await std::move(resume);
}

std::optional<MacCloudAuthCoordinationStore> coordinationStore(const AppPaths& paths,
                                                               const Clock& clock, Logger& logger) {
    const auto folder =
        paths.dataHome / kApplicationId / std::string(MacCloudAuthCoordinationStore::kFolderName);
    try {
        RealFileSystem::shared().createDirectories(folder);
        return MacCloudAuthCoordinationStore(folder, RealFileSystem::shared(), clock);
    } catch (const std::exception& error) {
        logger.error(LogCategory::lifecycle,
                     std::string("session coordination unavailable: ") + error.what());
        return std::nullopt;
    }
}

// Lets work still under way finish and hands its results to the main thread before the executors
// go. A task still suspended on the main thread (a sleep before a retry, a wait on another task)
// is cancelled so that it unwinds; a task suspended on a blocking call resumes on the main thread,
// and if the program ended first, that resumption would be dropped with the executor and the
// task's frame (and everything it holds, the state object among it) never freed. Each round
// parks every worker on a barrier, which they reach only once their earlier work is done (the
// pool takes work in order), then runs what they posted here, until no main-thread task is left.
// Bounded: a call that hangs past `limit` is given up on. Answers how many tasks were left.
std::size_t finishPendingWork(const Executor& mainThread, Executor& blocking, unsigned workers,
                              std::chrono::milliseconds limit) {
    struct Barrier {
        std::mutex mutex;
        std::condition_variable arrivedAll;
        unsigned arrived = 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto drained = [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        // A task that ended its wait may start another before it ends: each round cancels what
        // is left.
        cancelUnfinishedTasks(mainThread);
        auto barrier = std::make_shared<Barrier>();
        for (unsigned i = 0; i < workers; ++i) {
            blocking.post([barrier, workers, deadline] {
                std::unique_lock lock(barrier->mutex);
                ++barrier->arrived;
                barrier->arrivedAll.notify_all();
                barrier->arrivedAll.wait_until(lock, deadline,
                                               [&] { return barrier->arrived >= workers; });
            });
        }
        for (;;) {
            drained();
            std::lock_guard lock(barrier->mutex);
            if (barrier->arrived >= workers || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        drained();
        if (round >= 2) {
            if (unfinishedTaskCount(mainThread) == 0) {
                break;
            }
            // Something still waits on a call that has not answered yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return unfinishedTaskCount(mainThread);
}

} // namespace

std::string_view MurlaApp::menuBarIconName(const DictationLoopState& dictation,
                                           const EditLoopState& loop) {
    if (dictation.kind() == DictationLoopState::Kind::recording) {
        return "mic.circle";
    }
    switch (loop.kind()) {
    case EditLoopState::Kind::idle:
        return "text.cursor";
    case EditLoopState::Kind::captured:
        return "doc.text.magnifyingglass";
    case EditLoopState::Kind::rewriting:
        return "ellipsis.circle";
    case EditLoopState::Kind::preview:
        return "checkmark.circle";
    case EditLoopState::Kind::applying:
        return "arrow.down.doc";
    case EditLoopState::Kind::applied:
        return "checkmark.circle.fill";
    case EditLoopState::Kind::error:
        return "exclamationmark.triangle";
    }
    return "text.cursor";
}

void MurlaApp::wire(GlobalHotkeyManager& hotkeys, MurlaAppState& appState) {
    // The state object owns the recorder: a strong reference here would keep both alive forever.
    std::weak_ptr<MurlaAppState> weakState = appState.weak_from_this();
    appState.audioRecorder->onRecoverableFailure = [weakState](const std::string& message) {
        auto state = weakState.lock();
        if (!state) {
            return;
        }
        state->dictationRecordingConfiguration.reset();
        state->dictationState.set(DictationLoopState::idle());
        state->showStatus(message);
    };
    // The writing actions and the dictation toggle run on the main thread; a writing action is
    // skipped while a dictation runs.
    auto writingAction = [weakState](WritingActionKind action) {
        return [weakState, action] {
            if (auto state = weakState.lock()) {
                state->mainThread().post([weakState, action] {
                    if (auto current = weakState.lock()) {
                        current->startWritingActionFromHotKey(action);
                    }
                });
            }
        };
    };
    hotkeys.onEditSelection = writingAction(WritingActionKind::edit);
    hotkeys.onNativeSelection = writingAction(WritingActionKind::native);
    hotkeys.onTranslateSelection = writingAction(WritingActionKind::translate);
    hotkeys.onDictate = [weakState] {
        if (auto state = weakState.lock()) {
            state->requestToggleDictation();
        }
    };
}

void MurlaApp::fillTrayMenu(QMenu& menu, QAction* checkForUpdates,
                            const std::function<void()>& openSettings,
                            const std::function<void()>& quit) {
    menu.addAction(checkForUpdates);
    QAction* settings = menu.addAction(QStringLiteral("Settings\u2026"));
    QObject::connect(settings, &QAction::triggered, &menu, openSettings);
    QAction* quitting = menu.addAction(QStringLiteral("Quit Murla"));
    QObject::connect(quitting, &QAction::triggered, &menu, quit);
}

void MurlaApp::prepareToQuit(const std::weak_ptr<MurlaAppState>& appState, Executor& blocking,
                             std::function<void()> restoreClipboards) {
    if (auto state = appState.lock()) {
        state->audioRecorder->stopAndDiscard();
    }
    LlamaLocalTextModelSessionPool::shared().unloadNow();
    // Give the user's clipboard back before the process (and its clipboard) goes: the pool is
    // drained once the event loop has ended, and the clipboard's own call time-outs bound it.
    blocking.post([restoreClipboards = std::move(restoreClipboards)] {
        try {
            restoreClipboards();
        } catch (...) {
            // A clipboard that cannot be given back now stays as it is; quitting goes on.
        }
    });
}

void MurlaApp::refreshOnEveryOpening(ui::PopoverWindow& popover, Executor& mainThread,
                                     std::weak_ptr<MurlaAppState> appState) {
    popover.onOpened = [&mainThread, weakState = std::move(appState)] {
        spawn(mainThread, refreshSessionAndResumeDictations(weakState));
    };
}

Task<void> MurlaApp::runLaunch(std::filesystem::path recordingsDirectory,
                               GlobalHotkeyManager& hotkeys, std::shared_ptr<MurlaAppState> state,
                               std::function<void()> presentOnboarding) {
    // Gone before a hot key can start a new recording in the same folder.
    const auto purge = [recordingsDirectory] {
        AudioRecorder::purgeAllRecordings(recordingsDirectory);
    };
    co_await runBlocking(state->blockingExecutor(), purge);
    // Which helper local dictation will start, looked up once for every window that asks, and
    // logged so that an installed copy can be told from one that runs out of a build tree.
    auto probe = [] { return LocalWhisperExecutableResolver().executablePath(); };
    const std::optional<std::filesystem::path> whisperHelper =
        co_await runBlocking(state->blockingExecutor(), probe);
    SystemLogger::shared().info(LogCategory::lifecycle,
                                "whisper helper: " +
                                    (whisperHelper ? whisperHelper->string() : "not found"));
    state->hasWhisperRuntime.set(whisperHelper.has_value());
    wire(hotkeys, *state);
    hotkeys.start();
    state->refreshAccessibilityPermission();
    co_await runLaunchSteps(state, std::move(presentOnboarding));
}

TaskHandle<void> MurlaApp::launch(const std::filesystem::path& recordingsDirectory,
                                  GlobalHotkeyManager& hotkeys,
                                  const std::shared_ptr<MurlaAppState>& appState,
                                  std::function<void()> presentOnboarding) {
    return spawn(appState->mainThread(),
                 runLaunch(recordingsDirectory, hotkeys, appState, std::move(presentOnboarding)));
}

int MurlaApp::run(int argc, char** argv) {
    Logger& logger = SystemLogger::shared();
    // Caught from the start; the bytes wait in the pipe until the event loop reads them.
    QuitSignals quitSignals;
    const bool quitSignalsInstalled = quitSignals.install();

    AppPaths paths;
    try {
        paths = AppPaths::fromEnvironment();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Murla: %s\n", error.what());
        return 1;
    }

    // Without an X11 desktop there are no hot keys, no frontmost application and no paste: say so
    // before anything is created on disk.
    try {
        (void)X11Connection::open();
    } catch (const DesktopUnavailableError& error) {
        std::fprintf(stderr, "Murla: %s\n", error.userMessage().c_str());
        showDesktopUnavailableMessage(argc, argv, error.userMessage());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murla"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's xcb platform has put its own X error handler in place of ours by now; without ours on
    // top, a shortcut another client holds would look registered.
    if (!X11Connection::installErrorHandlers()) {
        logger.error(LogCategory::lifecycle,
                     "x11 errors do not reach Murla: shortcuts held by other applications cannot "
                     "be told apart");
    }

    // Quit: the signals reach the ordinary quit path through the pipe. One that comes while the
    // state object is still being built ends the program once it is.
    bool quitRequested = false;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (quitSignalsInstalled) {
        signalNotifier =
            std::make_unique<QSocketNotifier>(quitSignals.readEnd(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &application,
                         [&quitSignals, &quitRequested] {
                             quitSignals.drain();
                             quitRequested = true;
                             QApplication::quit();
                         });
    } else {
        logger.error(LogCategory::lifecycle, "could not catch SIGTERM and SIGINT");
    }

    try {
        QtMainThread mainThread;
        // Made before the pool: the hot-key manager leaves its last unregistration on the pool,
        // and the pool finishes its queued work when it goes, while the grabs still exist. The
        // same holds for every port below: a blocking call still running at quit (a transcription,
        // a keyring read) finishes before the port it uses is destroyed.
        X11HotKeys hotKeys(mainThread);
        const Clock& clock = SystemClock::shared();
        // Settings and the usage ledger reach their files through it, in order; it goes after
        // everything that hands it work, and before the main thread its answers go to.
        SerialWriter fileWriter("murla-files");

        // A settings file that cannot be used never stops the start: it is set aside and the
        // program starts on defaults, as on a first run.
        FilePreferenceDomains domains(paths, RealFileSystem::shared(), &fileWriter, logger);
        auto openedPreferences = domains.openStartingOver(kStandardPreferencesDomain, clock.now());
        Preferences& standard = openedPreferences.domain;

        X11Workspace workspace(mainThread);
        AtspiAccessibility accessibility([&workspace]() -> std::optional<pid_t> {
            if (auto front = workspace.frontmostApplication()) {
                return front->pid;
            }
            return std::nullopt;
        });
        X11KeySynth keySynth;
        X11Pasteboards pasteboards;
        PulseAudioCapture capture(mainThread);
        LinuxMicrophonePermission microphonePermission;
        LibsecretSecretStore secrets;
        auto transport = std::make_shared<CurlHttpTransport>();
        PosixProcessRunner processRunner;

        const unsigned blockingThreads =
            std::max(2U, std::min(4U, std::thread::hardware_concurrency()));
        ThreadPool blocking(blockingThreads);
        PasteController paste(PasteController::Ports{.accessibility = accessibility,
                                                     .workspace = workspace,
                                                     .clipboard = pasteboards.general(),
                                                     .keys = keySynth},
                              mainThread, blocking);

        MacDiagnosticRuntime diagnostics(MacDiagnosticStore(standard), logger);

        KeychainVoiceHistoryKeyStore voiceHistoryKeys(
            secrets, KeychainVoiceHistoryKeyStore::defaultLockFile(paths));
        auto voiceHistoryKey = [&voiceHistoryKeys] { return voiceHistoryKeys.loadOrCreateKey(); };

        auto recorder = std::make_shared<AudioRecorder>(AudioRecorder::Dependencies{
            .capture = capture,
            .permission = microphonePermission,
            .main = mainThread,
            .blocking = blocking,
            .clock = clock,
            .logger = logger,
            .recordingsDirectory = AudioRecorder::recordingsDirectory(paths),
        });

        // Parakeet models are fetched into their cache, staged beside it.
        const std::filesystem::path parakeetCache =
            ParakeetEngineOptions::defaultCacheDirectory(paths);
        auto signInClient =
            std::make_shared<HttpsSignInServiceClient>(*transport, secrets, blocking);

        MurlaAppState::Collaborators collaborators{
            .mainThread = mainThread,
            .blockingExecutor = blocking,
            .clock = clock,
            .standardDefaults = standard,
            .personalDictionaryDefaults = standard,
            .styleOverrideDefaults = standard,
            .accountSettingsDefaults = standard,
            .paths = paths,
            .httpTransport = transport,
            .accessibility = accessibility,
            .workspace = workspace,
            .processRunner = processRunner,
            .diagnosticSink = diagnostics,
            .cloudAuthStore = std::make_shared<KeychainCloudAuthSessionStore>(secrets),
            .cloudAuthCoordinationStore = coordinationStore(paths, clock, logger),
            .voiceSessionHistoryStore = std::make_shared<VoiceSessionHistoryStore>(
                VoiceSessionHistoryStore::defaultFile(paths), RealFileSystem::shared(),
                voiceHistoryKey, clock),
            .pendingCloudVoiceJobStore = std::make_shared<PendingCloudVoiceJobStore>(
                PendingCloudVoiceJobStore::defaultRootDirectory(paths), RealFileSystem::shared(),
                voiceHistoryKey),
            .usageLedgerStore = std::make_shared<UsageLedgerStore>(
                UsageLedgerStore::defaultFile(paths), RealFileSystem::shared(), clock),
            .styleLabHistoryStore = std::make_shared<StyleLabHistoryStore>(
                StyleLabHistoryStore::defaultFilePath(paths), RealFileSystem::shared()),
            .rewriteHistoryStore =
                std::make_shared<RewriteHistoryStore>(paths, RealFileSystem::shared()),
            .cloudKitPrivateSyncClient = nullptr,
            .murlaServerSyncClient = nullptr,
            .cloudVoiceHistoryClient = nullptr,
            .audioRecorder = recorder,
            .signInServiceClient = signInClient,
            .modelDownloaderFactory = systemModelDownloaderFactory(parakeetCache / ".downloads"),
            .microphonePermission = &microphonePermission,
            .fileWriter = &fileWriter,
        };
        // Built before anything is shown: its reads of the keyring, the encrypted histories and
        // the desktop run on the pool while the event loop keeps turning.
        std::shared_ptr<MurlaAppState> appState;
        {
            auto built = spawn(mainThread, MurlaAppState::create(std::move(collaborators)));
            while (!built.isDone()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            appState = built.result();
        }
        if (quitRequested) {
            return 0;
        }
        if (openedPreferences.startedOver) {
            const std::string message = openedPreferences.startedOver->userMessage();
            logger.error(LogCategory::lifecycle,
                         message + " (" + openedPreferences.startedOver->error.what() + ")");
            appState->recordLocalProcessing("preferences.error", message);
            appState->showStatus(message);
        }

        LocalModelStore modelStore(LocalModelStore::defaultModelsDirectory(paths));
        const std::filesystem::path modelsDirectory = modelStore.modelsDirectory();
        LocalModelDownloadManager localModels(LocalModelDownloadManager::Dependencies{
            .store = std::move(modelStore),
            .resourcePreflight = LocalModelResourcePreflight::standard(),
            .resumeStore = std::nullopt,
            .registryLoader =
                [transport, clockPointer = &clock](std::string baseURL) {
                    return loadModelRegistry(std::move(baseURL), transport, clockPointer);
                },
            .registryTrustEvaluator = ModelRegistryTrustEvaluator::configured(
                MURLA_MODEL_REGISTRY_KEY_ID, MURLA_MODEL_REGISTRY_PUBLIC_KEY),
            .downloaderFactory = systemModelDownloaderFactory(modelsDirectory / ".downloads"),
            .defaults = standard,
            .mainThread = mainThread,
        });

        appState->services.installPasteSenders(paste);
        appState->services.writeClipboardString = [&pasteboards](const std::string& text) {
            return pasteboards.general().setString(text);
        };
        appState->services.makeFocusedSelectionExportLiveCaptureOptionsGate =
            [factory = FocusedSelectionExportLiveCaptureOptionsGateFactory::standard(
                 {.pasteboards = pasteboards, .keys = keySynth, .workspace = workspace})](
                const std::optional<RunningApplication>& targetApp) {
                return factory.makeGate(targetApp);
            };
        appState->services.openAccessibilitySettings = accessibilitySettingsOpener();
        // Updates come through the package manager that installed Murla.
        UnavailableUpdater updater;

        GlobalHotkeyManager hotkeys(standard, hotKeys, mainThread, blocking, logger);
        wire(hotkeys, *appState);
        ui::PopupHotKeys popupHotKeys(hotkeys);

        // The one settings window, opened from the tray (and the popover) through its presenter.
        ui::QtSettingsWindowSystem settingsWindows;
        const auto settingsPresenter = SettingsWindowPresenter::make(settingsWindows, mainThread);
        appState->services.installDictationInserter(
            std::make_shared<const DictationInsertionContext>(DictationInsertionContext{
                .accessibility = accessibility,
                .workspace = workspace,
                .blocking = blocking,
                .copyAndPaste =
                    [&paste](PasteRequest request, std::function<void(PasteOutcome)> completion) {
                        paste.copyAndPaste(std::move(request), std::move(completion));
                    },
                // A dictation stopped from the popover finishes while the popover holds the
                // keyboard: it is hidden so the text reaches the window the dictation began in.
                .launcherWindowIsKey =
                    [settingsPresenter] { return settingsPresenter->launcherWindowIsKey(); },
                .hideLauncherWindow =
                    [settingsPresenter] { return settingsPresenter->hideKeyLauncherWindow(); },
            }));
        ui::SettingsWindowHost settings(ui::SettingsEnvironment{
            .appState = appState.get(),
            .hotkeys = &hotkeys,
            .diagnosticStore = &diagnostics.store(),
            .presenter = settingsPresenter,
            .refreshAuthConfig =
                [weakState = std::weak_ptr(appState)] {
                    if (auto state = weakState.lock()) {
                        spawn(state->mainThread(),
                              MurlaAppState::runIfAlive(weakState, [](MurlaAppState& alive) {
                                  return alive.refreshAuthConfig();
                              }));
                    }
                },
            .refreshAccountOverview =
                [weakState = std::weak_ptr(appState)] {
                    if (auto state = weakState.lock()) {
                        spawn(state->mainThread(),
                              MurlaAppState::runIfAlive(weakState, [](MurlaAppState& alive) {
                                  return alive.refreshAccountOverview(true);
                              }));
                    }
                },
            .beep = {},
            .saveFileChooser = std::make_shared<ui::DialogSaveFileChooser>(),
            .localModels = &localModels,
            .updater = &updater,
            .accountDataActions =
                {
                    .exportAccountData =
                        [weakState = std::weak_ptr(appState)](std::filesystem::path destination) {
                            if (auto state = weakState.lock()) {
                                const QUrl url = QUrl::fromLocalFile(
                                    QString::fromStdString(destination.string()));
                                spawn(
                                    state->mainThread(),
                                    MurlaAppState::runIfAlive(
                                        weakState,
                                        [encoded = url.toString(QUrl::FullyEncoded).toStdString()](
                                            MurlaAppState& alive) {
                                            return alive.exportAccountData(encoded);
                                        }));
                            }
                        },
                    .deleteCloudAccount =
                        [weakState = std::weak_ptr(appState)] {
                            if (auto state = weakState.lock()) {
                                spawn(
                                    state->mainThread(),
                                    MurlaAppState::runIfAlive(weakState, [](MurlaAppState& alive) {
                                        return alive.deleteCloudAccount();
                                    }));
                            }
                        },
                },
            .makeSignInCard = [state = appState.get()](QWidget* parent) -> QWidget* {
                return new ui::EmailCodeSignInCard(*state, ui::stateSignInActions(*state), false,
                                                   parent);
            },
        });

        // The floating review panel beside the selection, reading the review through the same
        // model as the popover. The state object reaches the presenter only through its services,
        // which hold it weakly: it goes before the state object does.
        X11GlobalKeyMonitor escapeMonitor(mainThread);
        auto reviewModel = StateRewritePreviewPanelModel::make(
            appState, [](const std::vector<InlineRewriteDiffRun>& runs, double width) {
                return ui::InlineDiffTextView::usedTextHeight(runs, width);
            });
        auto panelPresenter = std::make_shared<ui::RewritePreviewPanelPresenter>(
            workspace, escapeMonitor, ui::RewritePreviewPanelPresenter::ScreensProvider{},
            [&workspace, &mainThread,
             &blocking](std::function<void(std::optional<RunningApplication>)> answer) {
                blocking.post([&workspace, &mainThread, answer = std::move(answer)] {
                    std::optional<RunningApplication> frontmost;
                    try {
                        frontmost = workspace.frontmostApplication();
                    } catch (const std::exception&) {
                        // No answer from the desktop: the panel stays hidden.
                    }
                    mainThread.post([answer, frontmost] { answer(frontmost); });
                });
            });
        {
            std::weak_ptr<ui::RewritePreviewPanelPresenter> weakPresenter = panelPresenter;
            std::weak_ptr<StateRewritePreviewPanelModel> weakModel = reviewModel;
            StateServices& services = appState->services;
            services.showRewritePreviewPanel = [weakPresenter, weakModel](MurlaAppState&) {
                auto presenter = weakPresenter.lock();
                if (auto model = weakModel.lock(); presenter && model) {
                    presenter->show(model);
                }
            };
            services.hideRewritePreviewPanelForApply = [weakPresenter] {
                if (auto presenter = weakPresenter.lock()) {
                    presenter->hide();
                }
            };
            services.refreshRewritePreviewPanel = [weakPresenter] {
                if (auto presenter = weakPresenter.lock()) {
                    presenter->refresh();
                }
            };
            services.isRewritePreviewPanelKeyWindow = [weakPresenter] {
                auto presenter = weakPresenter.lock();
                return presenter && presenter->isPanelKey();
            };
        }

        // The popover behind the tray icon. Onboarding and the session refresh are handed over
        // as their flows arrive.
        ui::ContentViewOperations popoverOperations;
        popoverOperations.review = reviewModel;
        popoverOperations.invalidateRewritePreviewForSettings =
            [weakPresenter = std::weak_ptr(panelPresenter)] {
                if (auto presenter = weakPresenter.lock()) {
                    presenter->invalidateForSettings();
                }
            };
        popoverOperations.quit = [] { QApplication::quit(); };
        popoverOperations.openSettings = [&settings] { settings.showOrCreate(); };
        popoverOperations.focusAfterSettingsOpens = [settingsPresenter] {
            settingsPresenter->focusAfterSettingsOpens();
        };
        popoverOperations.presentOnboarding = [&appState,
                                               &localModels](std::function<void()> onDismissed) {
            ui::OnboardingWindowPresenter::present(*appState, localModels);
            if (QWidget* window = ui::OnboardingWindowPresenter::window(); window && onDismissed) {
                QObject::connect(window, &QObject::destroyed, [onDismissed] { onDismissed(); });
            }
        };
        popoverOperations.refreshStoredCloudSessionIfAvailable =
            [weakState = std::weak_ptr(appState)]() -> Task<void> {
            return refreshStoredSession(weakState);
        };
        ui::PopoverWindow popover(
            new ui::ContentView(appState, hotkeys, std::move(popoverOperations)));
        refreshOnEveryOpening(popover, mainThread, appState);

        // Tray icon, following the recording and the writing-action loop.
        std::unique_ptr<QSystemTrayIcon> tray;
        QMenu trayMenu;
        std::vector<Subscription> trayIconFollowers;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            tray = std::make_unique<QSystemTrayIcon>();
            tray->setToolTip(QStringLiteral("Murla"));
            fillTrayMenu(
                trayMenu, ui::makeCheckForUpdatesAction(updater, &trayMenu),
                [&settings] { settings.open(); }, [] { QApplication::quit(); });
            tray->setContextMenu(&trayMenu);
            QObject::connect(tray.get(), &QSystemTrayIcon::activated,
                             [&tray, &popover](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger ||
                                     reason == QSystemTrayIcon::DoubleClick) {
                                     popover.toggleAt(tray->geometry());
                                 }
                             });
            trayIconFollowers =
                ui::followTrayIcon(*appState, [&tray](const QIcon& icon) { tray->setIcon(icon); });
            tray->show();
        } else {
            logger.info(LogCategory::lifecycle,
                        "no system tray on this desktop: running without an icon; the hot keys "
                        "still work");
        }

        // One line once the first registration has come back, with how many shortcuts another
        // client holds: scripts and the end-to-end tests wait for it before they type a shortcut.
        // The failures are published after the registered keys, so both are current here.
        bool hotKeysReported = false;
        Subscription hotKeysReady = hotkeys.registrationFailures.observe(
            [&](const std::map<std::string, std::int32_t>& failures) {
                if (!hotKeysReported) {
                    hotKeysReported = true;
                    logger.info(LogCategory::lifecycle,
                                "hot keys ready: " +
                                    describeHotkeyRegistration(hotkeys.registeredHotkeyKeys.value(),
                                                               failures));
                }
            });

        // The onboarding window, for a first run. Try Dictate starts a real dictation.
        ui::OnboardingView::pendingOperations().toggleDictation = [](MurlaAppState& state) {
            return state.toggleDictation();
        };
        std::function<void()> presentOnboarding = [&appState, &localModels] {
            ui::OnboardingWindowPresenter::present(*appState, localModels);
        };

        // Launch, once the event loop runs.
        std::weak_ptr<MurlaAppState> weakState = appState;
        QTimer::singleShot(0, &application, [&, weakState] {
            const auto recordings = AudioRecorder::recordingsDirectory(paths);
            if (auto state = weakState.lock()) {
                (void)launch(recordings, hotkeys, state, presentOnboarding);
            } else {
                blocking.post([recordings] { AudioRecorder::purgeAllRecordings(recordings); });
            }
        });

        QObject::connect(&application, &QApplication::aboutToQuit, [&, weakState] {
            // Gone from the screen at once; what is left to do happens out of sight.
            if (tray) {
                tray->hide();
            }
            for (QWidget* window : QApplication::topLevelWidgets()) {
                window->hide();
            }
            prepareToQuit(weakState, blocking, [&paste] { paste.flushPendingClipboardRestores(); });
        });

        // The event loop beats while it turns; its longest silence is the longest freeze a
        // person could have seen. Quitting counts too: the last beat comes after it.
        FreezeDetector freezes(clock);
        QTimer heartbeat;
        heartbeat.setInterval(kHeartbeatInterval);
        QObject::connect(&heartbeat, &QTimer::timeout, [&freezes] { freezes.beat(); });
        QTimer::singleShot(0, &application, [&] {
            freezes.beat();
            heartbeat.start();
        });

        int status = 0;
        {
            // While the loop turns, file work that can wait aborts the ci build on this thread.
            const MainThreadEventLoop loop;
            status = QApplication::exec();
        }
        freezes.beat();
        heartbeat.stop();
        logger.info(LogCategory::lifecycle, FreezeDetector::describe(freezes.longestGap()));
        if (const std::size_t left =
                finishPendingWork(mainThread, blocking, blockingThreads, std::chrono::seconds(5));
            left > 0) {
            logger.error(LogCategory::lifecycle,
                         std::to_string(left) + " tasks were still waiting at quit");
        }
        // A setting changed just before quitting is on disk before the process ends.
        domains.flush();
        fileWriter.flush();
        return status;
    } catch (const DesktopUnavailableError& error) {
        std::fprintf(stderr, "Murla: %s\n", error.userMessage().c_str());
        return 1;
    }
}

} // namespace murla
