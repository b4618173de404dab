#include "ui/shell/MurlaApp.hpp"

#include "app/account/HttpsSignInServiceClient.hpp"
#include "app/account/KeychainCloudAuthSessionStore.hpp"
#include "app/account/MacCloudAuthCoordinationStore.hpp"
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
#include "app/state/StateCollaborators.hpp"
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
#include "ui/design/ApplicationIcon.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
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
#include "ui/shell/TrayHosts.hpp"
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

// Write end of the pipe a SIGTERM, SIGINT or SIGHUP is turned into, so that quitting runs on the
// main thread through the ordinary quit path.
int signalPipeWrite = -1;

void forwardQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP turned into bytes on a pipe for as long as the object lives. A
// session that ends (a closed terminal, a logout) sends SIGHUP, and it quits as SIGTERM does; a
// program started with SIGHUP ignored (nohup) was asked to outlive its terminal, and still does.
class QuitSignals {
public:
    QuitSignals() = default;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    ~QuitSignals() {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        if (catchesHangUp_) {
            ::signal(SIGHUP, SIG_DFL);
        }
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
        if (::sigaction(SIGTERM, &action, nullptr) != 0 ||
            ::sigaction(SIGINT, &action, nullptr) != 0) {
            return false;
        }
        struct sigaction hangUp {};
        if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler == SIG_IGN) {
            return true;
        }
        catchesHangUp_ = ::sigaction(SIGHUP, &action, nullptr) == 0;
        return catchesHangUp_;
    }
    int readEnd() const { return fds_[0]; }
    void drain() {
        char bytes[16];
        while (::read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int fds_[2] = {-1, -1};
    bool catchesHangUp_ = false;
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

// A Wayland session with XWayland: Murla runs on XWayland, where an X11 client sees and reaches
// only the other X11 clients.
constexpr const char* kWaylandSessionLine =
    "wayland session: running through XWayland; the hot keys, dictation and writing actions "
    "reach X11 (XWayland) windows only, not native Wayland windows";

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

// The desktop's ports, the executors and the writers the state object is built over, made in an
// order where each finds what it needs and destroyed the other way round.
struct Backends {
    Backends(const AppPaths& paths, Logger& logger)
        : domains(paths, RealFileSystem::shared(), &fileWriter, logger),
          openedPreferences(domains.openStartingOver(kStandardPreferencesDomain, clock.now())),
          standard(openedPreferences.domain), accessibility([this]() -> std::optional<pid_t> {
              if (auto front = workspace.frontmostApplication()) {
                  return front->pid;
              }
              return std::nullopt;
          }),
          paste(PasteController::Ports{.accessibility = accessibility,
                                       .workspace = workspace,
                                       .clipboard = pasteboards.general(),
                                       .keys = keySynth},
                mainThread, blocking),
          diagnostics(MacDiagnosticStore(standard), logger),
          voiceHistoryKeys(secrets, KeychainVoiceHistoryKeyStore::defaultLockFile(paths)) {}
    Backends(const Backends&) = delete;
    Backends& operator=(const Backends&) = delete;

    QtMainThread mainThread;
    // Made before the pool: the hot-key manager leaves its last unregistration on the pool, and
    // the pool finishes its queued work when it goes, while the grabs still exist. The same holds
    // for every port below: a blocking call still running at quit (a transcription, a keyring
    // read) finishes before the port it uses is destroyed.
    X11HotKeys hotKeys{mainThread};
    // Made early: it opens its first session with the keyring at once, on a thread of its own,
    // and the state object's first read of the keyring comes after everything below.
    LibsecretSecretStore secrets;
    const Clock& clock = SystemClock::shared();
    // Settings and the usage ledger reach their files through it, in order; it goes after
    // everything that hands it work, and before the main thread its answers go to.
    SerialWriter fileWriter{"murla-files"};
    // A settings file that cannot be used never stops the start: it is set aside and the program
    // starts on defaults, as on a first run.
    FilePreferenceDomains domains;
    FilePreferenceDomains::Opened openedPreferences;
    Preferences& standard;

    X11Workspace workspace{mainThread};
    AtspiAccessibility accessibility;
    X11KeySynth keySynth;
    X11Pasteboards pasteboards;
    PulseAudioCapture capture{mainThread};
    LinuxMicrophonePermission microphonePermission;
    std::shared_ptr<CurlHttpTransport> transport = std::make_shared<CurlHttpTransport>();
    PosixProcessRunner processRunner;

    const unsigned blockingThreads =
        std::max(2U, std::min(4U, std::thread::hardware_concurrency()));
    ThreadPool blocking{blockingThreads};
    PasteController paste;
    MacDiagnosticRuntime diagnostics;
    KeychainVoiceHistoryKeyStore voiceHistoryKeys;
};

// The state object over the backends. Built before anything is shown: its reads of the keyring,
// the encrypted histories and the desktop run on the pool while the event loop keeps turning.
std::shared_ptr<MurlaAppState> buildState(Backends& backends, const AppPaths& paths,
                                          Logger& logger) {
    auto recorder = std::make_shared<AudioRecorder>(AudioRecorder::Dependencies{
        .capture = backends.capture,
        .permission = backends.microphonePermission,
        .main = backends.mainThread,
        .blocking = backends.blocking,
        .clock = backends.clock,
        .logger = logger,
        .recordingsDirectory = AudioRecorder::recordingsDirectory(paths),
    });
    auto collaborators = StateCollaborators::over(
        StatePorts{
            .mainThread = backends.mainThread,
            .blockingExecutor = backends.blocking,
            .clock = backends.clock,
            .standardDefaults = backends.standard,
            .personalDictionaryDefaults = backends.standard,
            .styleOverrideDefaults = backends.standard,
            .accountSettingsDefaults = backends.standard,
            .paths = paths,
            .httpTransport = backends.transport,
            .accessibility = backends.accessibility,
            .workspace = backends.workspace,
            .processRunner = backends.processRunner,
            .diagnosticSink = backends.diagnostics,
        },
        [&keys = backends.voiceHistoryKeys] { return keys.loadOrCreateKey(); },
        std::make_shared<KeychainCloudAuthSessionStore>(backends.secrets), std::move(recorder));
    collaborators.cloudAuthCoordinationStore = coordinationStore(paths, backends.clock, logger);
    collaborators.signInServiceClient = std::make_shared<HttpsSignInServiceClient>(
        *backends.transport, backends.secrets, backends.blocking);
    // Parakeet models are fetched into their cache, staged beside it.
    collaborators.modelDownloaderFactory = systemModelDownloaderFactory(
        ParakeetEngineOptions::defaultCacheDirectory(paths) / ".downloads");
    collaborators.microphonePermission = &backends.microphonePermission;
    collaborators.fileWriter = &backends.fileWriter;

    auto built = spawn(backends.mainThread, MurlaAppState::create(std::move(collaborators)));
    while (!built.isDone()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return built.result();
}

// The desktop's services the state object's flows call, where no window is involved.
void installDesktopServices(MurlaAppState& state, Backends& backends) {
    StateServices& services = state.services;
    services.installPasteSenders(backends.paste);
    services.writeClipboardString = [&pasteboards = backends.pasteboards](const std::string& text) {
        return pasteboards.general().setString(text);
    };
    services.makeFocusedSelectionExportLiveCaptureOptionsGate =
        [factory = FocusedSelectionExportLiveCaptureOptionsGateFactory::standard(
             {.pasteboards = backends.pasteboards,
              .keys = backends.keySynth,
              .workspace = backends.workspace})](
            const std::optional<RunningApplication>& targetApp) {
            return factory.makeGate(targetApp);
        };
    services.openAccessibilitySettings = accessibilitySettingsOpener();
}

// A window's request for a flow of the state object, started on the main thread if the object is
// still there; nothing waits for it.
void spawnIfAlive(const std::weak_ptr<MurlaAppState>& weakState,
                  std::function<Task<void>(MurlaAppState& state)> flow) {
    if (auto state = weakState.lock()) {
        spawn(state->mainThread(), MurlaAppState::runIfAlive(weakState, std::move(flow)));
    }
}

LocalModelDownloadManager makeLocalModels(Backends& backends, const AppPaths& paths) {
    LocalModelStore modelStore(LocalModelStore::defaultModelsDirectory(paths));
    const std::filesystem::path modelsDirectory = modelStore.modelsDirectory();
    return LocalModelDownloadManager(LocalModelDownloadManager::Dependencies{
        .store = std::move(modelStore),
        .resourcePreflight = LocalModelResourcePreflight::standard(),
        .resumeStore = std::nullopt,
        .registryLoader =
            [transport = backends.transport, clock = &backends.clock](std::string baseURL) {
                return loadModelRegistry(std::move(baseURL), transport, clock);
            },
        .registryTrustEvaluator = ModelRegistryTrustEvaluator::configured(
            MURLA_MODEL_REGISTRY_KEY_ID, MURLA_MODEL_REGISTRY_PUBLIC_KEY),
        .downloaderFactory = systemModelDownloaderFactory(modelsDirectory / ".downloads"),
        .defaults = backends.standard,
        .mainThread = backends.mainThread,
    });
}

// The windows over the state object and what they share: the local models, the hot keys, the
// settings window, the floating review panel, the popover and the tray icon. Made first, then
// wired once to the state object and to each other.
class Shell {
public:
    Shell(Backends& backends, const AppPaths& paths, std::shared_ptr<MurlaAppState> state)
        : backends(backends), appState(std::move(state)),
          localModels(makeLocalModels(backends, paths)),
          hotkeys(backends.standard, backends.hotKeys, backends.mainThread, backends.blocking,
                  SystemLogger::shared()),
          popupHotKeys(hotkeys),
          settingsPresenter(SettingsWindowPresenter::make(settingsWindows, backends.mainThread)),
          settings(settingsEnvironment()), escapeMonitor(backends.mainThread),
          // The floating review panel beside the selection, reading the review through the same
          // model as the popover.
          reviewModel(StateRewritePreviewPanelModel::make(
              appState,
              [](const std::vector<InlineRewriteDiffRun>& runs, double width) {
                  return ui::InlineDiffTextView::usedTextHeight(runs, width);
              })),
          panelPresenter(makePanelPresenter()),
          // The popover behind the tray icon, built when it first opens.
          popover([this] { return new ui::ContentView(appState, hotkeys, popoverOperations()); }) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Connects the state object to the windows and the hot keys, the tray icon to the popover,
    // and the quit to the clean-up it needs. Once.
    void wire();

    // Murla's icon for every window, in title bars and the task switcher, set once: when the hot
    // keys are ready, or before the welcome window if that opens first. Drawing it and asking the
    // icon theme for it would hold the hot keys up, and no window of ours is on screen before
    // then; Qt gives it to the windows made earlier too.
    static void setApplicationIconOnce() {
        if (QApplication::windowIcon().isNull()) {
            QApplication::setWindowIcon(ui::applicationIcon());
        }
    }

    // Shown on a first run; Try Dictate starts a real dictation.
    void presentOnboarding() {
        setApplicationIconOnce();
        ui::OnboardingOperations operations;
        operations.toggleDictation = [](MurlaAppState& state) { return state.toggleDictation(); };
        ui::OnboardingWindowPresenter::present(*appState, localModels, std::move(operations));
    }

    Backends& backends;
    std::shared_ptr<MurlaAppState> appState;
    LocalModelDownloadManager localModels;
    // Updates come through the package manager that installed Murla.
    UnavailableUpdater updater;
    GlobalHotkeyManager hotkeys;
    ui::PopupHotKeys popupHotKeys;
    // The one settings window, opened from the tray (and the popover) through its presenter.
    ui::QtSettingsWindowSystem settingsWindows;
    std::shared_ptr<SettingsWindowPresenter> settingsPresenter;
    ui::SettingsWindowHost settings;
    X11GlobalKeyMonitor escapeMonitor;
    std::shared_ptr<StateRewritePreviewPanelModel> reviewModel;
    // The state object reaches the presenter only through its services, which hold it weakly: it
    // goes before the state object does.
    std::shared_ptr<ui::RewritePreviewPanelPresenter> panelPresenter;
    ui::PopoverWindow popover;
    // The tray icon, following the recording and the writing-action loop. Made once a tray
    // exists, at the start or when one appears later.
    std::unique_ptr<QSystemTrayIcon> tray;
    QMenu trayMenu;
    std::vector<Subscription> trayIconFollowers;
    std::unique_ptr<ui::TrayHosts> trayHosts;
    // Whether Qt gave the icon to a StatusNotifier host: it decided so for the whole run when the
    // first icon was made.
    bool trayIsStatusNotifier = false;
    bool hotKeysReported = false;
    Subscription hotKeysReady;

private:
    ui::SettingsEnvironment settingsEnvironment();
    std::shared_ptr<ui::RewritePreviewPanelPresenter> makePanelPresenter();
    ui::ContentViewOperations popoverOperations();
    void installWindowServices();
    void showTrayIcon();
    void makeTrayIcon();
    void trayAppeared(ui::TrayHosts::Kind kind);
    void reportHotKeysOnce();
};

ui::SettingsEnvironment Shell::settingsEnvironment() {
    const std::weak_ptr<MurlaAppState> weakState = appState;
    return ui::SettingsEnvironment{
        .appState = appState.get(),
        .hotkeys = &hotkeys,
        .diagnosticStore = &backends.diagnostics.store(),
        .presenter = settingsPresenter,
        .refreshAuthConfig =
            [weakState] {
                spawnIfAlive(weakState,
                             [](MurlaAppState& alive) { return alive.refreshAuthConfig(); });
            },
        .refreshAccountOverview =
            [weakState] {
                spawnIfAlive(weakState, [](MurlaAppState& alive) {
                    return alive.refreshAccountOverview(true);
                });
            },
        .beep = {},
        .saveFileChooser = std::make_shared<ui::DialogSaveFileChooser>(),
        .localModels = &localModels,
        .updater = &updater,
        .accountDataActions =
            {
                .exportAccountData =
                    [weakState](std::filesystem::path destination) {
                        const QUrl url =
                            QUrl::fromLocalFile(QString::fromStdString(destination.string()));
                        spawnIfAlive(
                            weakState,
                            [encoded = url.toString(QUrl::FullyEncoded).toStdString()](
                                MurlaAppState& alive) { return alive.exportAccountData(encoded); });
                    },
                .deleteCloudAccount =
                    [weakState] {
                        spawnIfAlive(weakState, [](MurlaAppState& alive) {
                            return alive.deleteCloudAccount();
                        });
                    },
            },
        .makeSignInCard = [state = appState.get()](QWidget* parent) -> QWidget* {
            return new ui::EmailCodeSignInCard(*state, ui::stateSignInActions(*state), false,
                                               parent);
        },
    };
}

std::shared_ptr<ui::RewritePreviewPanelPresenter> Shell::makePanelPresenter() {
    Workspace& workspace = backends.workspace;
    MainThread& mainThread = backends.mainThread;
    Executor& blocking = backends.blocking;
    return std::make_shared<ui::RewritePreviewPanelPresenter>(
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
}

// Onboarding and the session refresh are handed over as their flows arrive.
ui::ContentViewOperations Shell::popoverOperations() {
    ui::ContentViewOperations operations;
    operations.review = reviewModel;
    operations.invalidateRewritePreviewForSettings = [weakPresenter =
                                                          std::weak_ptr(panelPresenter)] {
        if (auto presenter = weakPresenter.lock()) {
            presenter->invalidateForSettings();
        }
    };
    operations.quit = [weakState = std::weak_ptr(appState)] { MurlaApp::quit(weakState); };
    operations.openSettings = [this] { settings.showOrCreate(); };
    operations.focusAfterSettingsOpens = [presenter = settingsPresenter] {
        presenter->focusAfterSettingsOpens();
    };
    operations.presentOnboarding = [this](std::function<void()> onDismissed) {
        presentOnboarding();
        if (QWidget* window = ui::OnboardingWindowPresenter::window(); window && onDismissed) {
            QObject::connect(window, &QObject::destroyed, [onDismissed] { onDismissed(); });
        }
    };
    operations.refreshStoredCloudSessionIfAvailable =
        [weakState = std::weak_ptr(appState)]() -> Task<void> {
        return refreshStoredSession(weakState);
    };
    return operations;
}

// The services of the state object's flows that reach a window: the dictation's insertion, which
// hides the popover first, and the floating review panel.
void Shell::installWindowServices() {
    StateServices& services = appState->services;
    PasteController& paste = backends.paste;
    services.installDictationInserter(
        std::make_shared<const DictationInsertionContext>(DictationInsertionContext{
            .accessibility = backends.accessibility,
            .workspace = backends.workspace,
            .blocking = backends.blocking,
            .paste = [&paste](PasteRequest request) { return paste.paste(std::move(request)); },
            // A dictation stopped from the popover finishes while the popover holds the
            // keyboard: it is hidden so the text reaches the window the dictation began in.
            .launcherWindowIsKey =
                [presenter = settingsPresenter] { return presenter->launcherWindowIsKey(); },
            .hideLauncherWindow =
                [presenter = settingsPresenter] { return presenter->hideKeyLauncherWindow(); },
        }));

    std::weak_ptr<ui::RewritePreviewPanelPresenter> weakPresenter = panelPresenter;
    std::weak_ptr<StateRewritePreviewPanelModel> weakModel = reviewModel;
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

// The icon is made once a tray exists, never before: Qt ties its icons to the kind of tray there
// was at its first question, for the whole run (see TrayHosts).
void Shell::showTrayIcon() {
    MurlaApp::fillTrayMenu(
        trayMenu, ui::makeCheckForUpdatesAction(updater, &trayMenu), [this] { settings.open(); },
        [weakState = std::weak_ptr(appState)] { MurlaApp::quit(weakState); });
    trayHosts = std::make_unique<ui::TrayHosts>();
    QObject::connect(trayHosts.get(), &ui::TrayHosts::appeared,
                     [this](ui::TrayHosts::Kind kind) { trayAppeared(kind); });
    if (trayHosts->statusNotifierHostPresent() || trayHosts->xembedTrayPresent()) {
        makeTrayIcon();
        return;
    }
    SystemLogger::shared().info(LogCategory::lifecycle,
                                "no system tray on this desktop yet: running without an icon until "
                                "one appears; the hot keys still work");
}

void Shell::makeTrayIcon() {
    if (!tray) {
        trayIsStatusNotifier = trayHosts->statusNotifierHostPresent();
    }
    trayIconFollowers.clear();
    // Gone first: a StatusNotifier icon holds its object path on the session bus until then.
    tray.reset();
    tray = std::make_unique<QSystemTrayIcon>();
    tray->setToolTip(QStringLiteral("Murla"));
    tray->setContextMenu(&trayMenu);
    QObject::connect(
        tray.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                popover.toggleAt(tray->geometry());
            }
        });
    trayIconFollowers =
        ui::followTrayIcon(*appState, [this](const QIcon& icon) { tray->setIcon(icon); });
    tray->show();
}

// An XEmbed icon moves to a new XEmbed tray by itself (Qt follows the tray's selection); a new
// StatusNotifier watcher knows nothing of the icons registered with the one before, so the icon
// is made again to register there.
void Shell::trayAppeared(ui::TrayHosts::Kind kind) {
    std::string line = std::string("system tray appeared (") + ui::TrayHosts::name(kind) + "): ";
    if (!tray) {
        makeTrayIcon();
        line += "the icon is shown there";
    } else if (kind == ui::TrayHosts::Kind::statusNotifier && trayIsStatusNotifier) {
        makeTrayIcon();
        line += "the icon is shown there";
    } else if (kind == ui::TrayHosts::Kind::xembed && !trayIsStatusNotifier) {
        line += "the icon is shown there";
    } else {
        line += std::string("the icon stays with the ") +
                (trayIsStatusNotifier ? "status_notifier" : "xembed") +
                " tray it was made for until Murla starts again";
    }
    SystemLogger::shared().info(LogCategory::lifecycle, line);
}

// One line once the first registration has come back, with how many shortcuts another client
// holds: scripts and the end-to-end tests wait for it before they type a shortcut. The failures
// are published after the registered keys, so both are current here.
void Shell::reportHotKeysOnce() {
    hotKeysReady = hotkeys.registrationFailures.observe(
        [this](const std::map<std::string, std::int32_t>& failures) {
            if (!hotKeysReported) {
                hotKeysReported = true;
                SystemLogger::shared().info(
                    LogCategory::lifecycle,
                    "hot keys ready: " +
                        describeHotkeyRegistration(hotkeys.registeredHotkeyKeys.value(), failures));
                setApplicationIconOnce();
            }
        });
}

void Shell::wire() {
    MurlaApp::wire(hotkeys, *appState);
    installWindowServices();
    MurlaApp::refreshOnEveryOpening(popover, backends.mainThread, appState);
    showTrayIcon();
    reportHotKeysOnce();
    QObject::connect(qApp, &QApplication::aboutToQuit, [this, weakState = std::weak_ptr(appState)] {
        // Gone from the screen at once; what is left to do happens out of
        // sight.
        if (tray) {
            tray->hide();
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->hide();
        }
        MurlaApp::prepareToQuit(weakState, backends.blocking,
                                [this] { backends.paste.flushPendingClipboardRestores(); });
    });
}

// The launch once the event loop runs, the loop itself with its heartbeat, and what quitting
// leaves to do once it has ended. Returns the loop's exit status.
int start(QApplication& application, Backends& backends, Shell& shell, const AppPaths& paths,
          Logger& logger) {
    std::weak_ptr<MurlaAppState> weakState = shell.appState;
    QTimer::singleShot(0, &application, [&backends, &shell, &paths, weakState] {
        const auto recordings = AudioRecorder::recordingsDirectory(paths);
        if (auto state = weakState.lock()) {
            (void)MurlaApp::launch(recordings, shell.hotkeys, state,
                                   [&shell] { shell.presentOnboarding(); });
        } else {
            backends.blocking.post([recordings] { AudioRecorder::purgeAllRecordings(recordings); });
        }
    });

    // The event loop beats while it turns; its longest silence is the longest freeze a person
    // could have seen. Quitting counts too: the last beat comes after it.
    FreezeDetector freezes(backends.clock);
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
            finishPendingWork(backends.mainThread, backends.blocking, backends.blockingThreads,
                              std::chrono::seconds(5));
        left > 0) {
        logger.error(LogCategory::lifecycle,
                     std::to_string(left) + " tasks were still waiting at quit");
    }
    // A setting changed just before quitting is on disk before the process ends.
    backends.domains.flush();
    backends.fileWriter.flush();
    return status;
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
    appState.audioRecorder()->onRecoverableFailure = [weakState](const std::string& message) {
        auto state = weakState.lock();
        if (!state) {
            return;
        }
        state->endDictationAfterRecorderFailure(message);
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

namespace {

Task<void> quitOnceRecordingStopped(std::shared_ptr<DictationRecorder> recorder) {
    co_await recorder->stopAndDiscardBeforeQuit();
    QApplication::quit();
}

} // namespace

void MurlaApp::quit(const std::weak_ptr<MurlaAppState>& appState) {
    const auto state = appState.lock();
    if (!state) {
        QApplication::quit();
        return;
    }
    spawn(state->mainThread(), quitOnceRecordingStopped(state->audioRecorder()));
}

void MurlaApp::prepareToQuit(const std::weak_ptr<MurlaAppState>& appState, Executor& blocking,
                             std::function<void()> restoreClipboards) {
    if (auto state = appState.lock()) {
        state->audioRecorder()->stopAndDiscard();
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
    // One trip to the pool: the old recordings gone before a hot key can start a new recording
    // in the same folder, then which helper local dictation will start, looked up once for every
    // window that asks, and logged so that an installed copy can be told from one that runs out
    // of a build tree.
    auto purgeAndProbe = [recordingsDirectory] {
        AudioRecorder::purgeAllRecordings(recordingsDirectory);
        return LocalWhisperExecutableResolver().executablePath();
    };
    const std::optional<std::filesystem::path> whisperHelper =
        co_await runBlocking(state->blockingExecutor(), purgeAndProbe);
    SystemLogger::shared().info(LogCategory::lifecycle,
                                "whisper helper: " +
                                    (whisperHelper ? whisperHelper->string() : "not found"));
    state->hasWhisperRuntime.set(whisperHelper.has_value());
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
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland) {
        logger.info(LogCategory::lifecycle, kWaylandSessionLine);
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
    std::weak_ptr<MurlaAppState> quitState;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (quitSignalsInstalled) {
        signalNotifier =
            std::make_unique<QSocketNotifier>(quitSignals.readEnd(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &application,
                         [&quitSignals, &quitRequested, &quitState] {
                             quitSignals.drain();
                             quitRequested = true;
                             MurlaApp::quit(quitState);
                         });
    } else {
        logger.error(LogCategory::lifecycle, "could not catch SIGTERM and SIGINT");
    }

    try {
        // Construction: the backends, the state object over them, then the windows over both.
        Backends backends(paths, logger);
        const std::shared_ptr<MurlaAppState> appState = buildState(backends, paths, logger);
        if (quitRequested) {
            return 0;
        }
        quitState = appState;
        if (const auto& startedOver = backends.openedPreferences.startedOver) {
            const std::string message = startedOver->userMessage();
            logger.error(LogCategory::lifecycle, message + " (" + startedOver->error.what() + ")");
            appState->recordLocalProcessing("preferences.error", message);
            appState->showStatus(message);
        }
        installDesktopServices(*appState, backends);
        Shell shell(backends, paths, appState);

        shell.wire();
        return start(application, backends, shell, paths, logger);
    } catch (const DesktopUnavailableError& error) {
        std::fprintf(stderr, "Murla: %s\n", error.userMessage().c_str());
        return 1;
    }
}

} // namespace murla
