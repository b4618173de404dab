/*
 * Checks the parts that join the program together: the tray icon and menu, the hot key wiring, the
 * launch, the popover's refreshes and the quit. The icon tests follow a symbol name from the loop
 * states to drawn pixels. The others build a real state on the fixture, with fake hot keys,
 * transport, recorder and accessibility, and feed it events as the platform would. Asynchronous
 * work advances only when a test settles the fixture or moves its clock, so tests can look at the
 * moment before it runs; the quit test alone uses a real thread.
 */
#include "support/ui/OffscreenApplication.hpp"

#include "ui/shell/MurlaApp.hpp"

#include "app/dictation/AudioRecorder.hpp"
#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "platform/linux/UnavailableUpdater.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/popover/CheckForUpdatesView.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/shell/TrayIcon.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

TEST(MurlaAppIcon, RecordingWinsOverEveryLoopStateAndTheOtherDictationStatesFollowTheLoop) {
    struct Case {
        EditLoopState loop;
        const char* symbol;
    };
    const std::vector<Case> cases{
        {EditLoopState::idle(), "text.cursor"},
        {EditLoopState::captured(), "doc.text.magnifyingglass"},
        {EditLoopState::rewriting(), "ellipsis.circle"},
        {EditLoopState::preview(), "checkmark.circle"},
        {EditLoopState::applying(), "arrow.down.doc"},
        {EditLoopState::applied(), "checkmark.circle.fill"},
        {EditLoopState::error("Could not read the selection."), "exclamationmark.triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::recording(), c.loop), "mic.circle");
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::idle(), c.loop), c.symbol);
        // Only an actual recording shows the microphone. While permission is requested or a take
        // is processed, the icon is still the one for the writing action's state.
        EXPECT_EQ(MurlaApp::menuBarIconName(DictationLoopState::requestingPermission(), c.loop),
                  c.symbol);
        EXPECT_EQ(MurlaApp::menuBarIconName(
                      DictationLoopState::processing(DictationProcessingStage::uploading), c.loop),
                  c.symbol);
    }
}

// Brings the pixels into one format, since QImage's comparison also takes the format into account
// and the alpha of a pixel is read later.
QImage trayImage(const QIcon& icon, int side) {
    return icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every symbol the tray shows draws at each tray size, and no two states look alike.
TEST(MurlaAppIcon, EachTraySymbolHasItsOwnImageAtEverySize) {
    // These are the seven symbols of the loop states in the test above and the one for recording;
    // a new symbol there needs an entry here to be covered.
    const std::vector<const char*> symbols{"text.cursor",
                                           "doc.text.magnifyingglass",
                                           "ellipsis.circle",
                                           "checkmark.circle",
                                           "arrow.down.doc",
                                           "checkmark.circle.fill",
                                           "exclamationmark.triangle",
                                           "mic.circle"};
    for (int side : {16, 22, 24, 32}) {
        std::vector<QImage> images;
        for (const char* symbol : symbols) {
            const QImage image = trayImage(ui::trayIcon(symbol), side);
            // Stops the test if the size is wrong, because the next line reads the centre pixel by
            // coordinates that assume it.
            ASSERT_EQ(image.width(), side) << symbol;
            // A centre pixel that is not fully transparent shows that something was drawn; an
            // empty image would fail here.
            EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2)), 0) << symbol << " at " << side;
            images.push_back(image);
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            // Starting at i + 1 compares each pair once. Eight images give 28 pairs, of which one,
            // the two checkmarks, is skipped.
            for (std::size_t j = i + 1; j < images.size(); ++j) {
                // checkmark.circle and its filled form are the same finished mark in the tray.
                if (std::string_view(symbols[i]).starts_with("checkmark.circle") &&
                    std::string_view(symbols[j]).starts_with("checkmark.circle")) {
                    continue;
                }
                EXPECT_NE(images[i], images[j]) << symbols[i] << " and " << symbols[j];
            }
        }
    }
    EXPECT_TRUE(ui::symbolsWithoutGlyph().empty());
}

TEST(MurlaAppIcon, TheTrayIconChangesWhenRecordingStartsAndEnds) {
    test::StateFixture fixture;
    fixture.make();
    std::vector<QImage> shown;
    // The returned value is kept for the whole test because it holds the connection to the state.
    // The callback runs once straight away, which is why one image is there before anything
    // changes.
    const auto following = ui::followTrayIcon(
        *fixture.state, [&shown](const QIcon& icon) { shown.push_back(trayImage(icon, 22)); });
    ASSERT_EQ(shown.size(), 1U);
    fixture.state->dictationState.set(DictationLoopState::recording());
    // Asserted and not just expected, because the following lines index into the list.
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_NE(shown[1], shown[0]);
    fixture.state->dictationState.set(
        DictationLoopState::processing(DictationProcessingStage::transcribing));
    fixture.state->loopState.set(EditLoopState::rewriting());
    // Two more images have arrived: one for the end of the recording and one for the rewriting
    // state. The last must differ from both the microphone and the idle icon.
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_NE(shown[3], shown[1]);
    EXPECT_NE(shown[3], shown[0]);
    fixture.state->loopState.set(EditLoopState::idle());
    fixture.state->dictationState.set(DictationLoopState::idle());
    // With both states idle again, the icon has to match the very first one pixel for pixel.
    EXPECT_EQ(shown.back(), shown[0]);
}

TEST(MurlaAppTrayMenu, OffersUpdatesSettingsAndQuitAndEachEntryDoesItsOwnThing) {
    UnavailableUpdater updater;
    QMenu menu;
    std::vector<std::string> calls;
    MurlaApp::fillTrayMenu(
        menu, ui::makeCheckForUpdatesAction(updater, &menu), [&] { calls.push_back("settings"); },
        [&] { calls.push_back("quit"); });

    const QList<QAction*> entries = menu.actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text().toStdString(), "Check for Updates...");
    // The entry stays in the menu but is disabled, since this updater cannot check for updates.
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_EQ(entries[1]->text().toStdString(), "Settings\u2026");
    EXPECT_EQ(entries[2]->text().toStdString(), "Quit Murla");

    entries[1]->trigger();
    entries[2]->trigger();
    // Comparing the whole list shows that each entry made its own call, once and in the order
    // triggered.
    EXPECT_EQ(calls, (std::vector<std::string>{"settings", "quit"}));
}

class MurlaAppWireTest : public ::testing::Test {
protected:
    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
};

TEST_F(MurlaAppWireTest,
       RecorderFailureAfterRepeatedWiringIdlesTheDictationOnceAndShowsTheMessage) {
    MurlaAppState& state = fixture.make();
    GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger);
    // Wiring more than once must not add up. If each call left another handler behind, the failure
    // below would be handled three times.
    for (int i = 0; i < 3; ++i) {
        MurlaApp::wire(hotkeys, state);
    }
    state.dictationState.set(DictationLoopState::recording());
    // A recording in progress also has a configuration. It is filled in so that the test can see
    // the failure clear it.
    test::Internals::dictationRecordingConfiguration(state) = DictationRecordingConfiguration{};
    int idles = 0;
    // Adds one for each change that ends in idle, since a bool counts as 0 or 1. The subscription
    // has to stay in scope, or the counting would stop.
    Subscription counting = state.dictationState.observe(
        [&](const DictationLoopState& now, const DictationLoopState&) { idles += now.isIdle(); });

    state.audioRecorder()->onRecoverableFailure("The microphone stopped delivering audio.");

    EXPECT_EQ(idles, 1);
    EXPECT_TRUE(state.dictationState.value().isIdle());
    EXPECT_FALSE(test::Internals::dictationRecordingConfiguration(state).has_value());
    EXPECT_EQ(state.statusMessage.value(), "The microphone stopped delivering audio.");
}

TEST_F(MurlaAppWireTest, WiringReplacesWhateverTheHotKeysCalledBefore) {
    MurlaAppState& state = fixture.make();
    GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger);
    int stale = 0;
    // Handlers set before the wiring; if either were still called afterwards, the counter would
    // leave zero.
    hotkeys.onEditSelection = [&] { ++stale; };
    hotkeys.onDictate = [&] { ++stale; };

    MurlaApp::wire(hotkeys, state);
    // The event carries the bare number of the hot key, as the platform delivers it, hence the
    // cast from the enum.
    hotkeys.handleHotkeyEvent(
        static_cast<std::uint32_t>(GlobalHotkeyManager::HotkeyIdentifier::editSelection));
    hotkeys.handleHotkeyEvent(
        static_cast<std::uint32_t>(GlobalHotkeyManager::HotkeyIdentifier::dictate));
    fixture.settle();

    EXPECT_EQ(stale, 0);
}

TEST_F(MurlaAppWireTest, LaunchPurgesRecordingsFirstAndShowsOnboardingOnlyBeforeItWasCompleted) {
    MurlaAppState& state = fixture.make();
    fixture.settle();
    // Released (on the blocking executor) while the fake hot keys still exist.
    std::optional<GlobalHotkeyManager> hotkeys;
    hotkeys.emplace(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking, logger);
    const std::filesystem::path recordings = AudioRecorder::recordingsDirectory(fixture.paths);
    struct Case {
        const char* name;
        std::optional<Timestamp> completedAt;
        int presentations;
    };
    const Case cases[] = {
        {"first run", std::nullopt, 1},
        {"onboarding completed", Timestamp{} + std::chrono::hours(1), 0},
    };
    // Both cases share one state and one manager, so the second launch also shows that launching
    // works with hot keys that are already started.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(recordings);
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the launch begins.
        std::ofstream(recordings / "murla_recording_LEFT.wav") << "RIFF";
        state.onboardingCompletedAt.set(c.completedAt);
        int presentations = 0;

        // The window is never closed here: the launch must not wait for it. Nothing of the
        // launch runs in the call itself: the folder is emptied on the blocking executor.
        TaskHandle<void> steps =
            MurlaApp::launch(recordings, *hotkeys, fixture.state, [&] { ++presentations; });
        EXPECT_FALSE(steps.isDone());
        EXPECT_EQ(presentations, 0);

        // Allows at most 50 steps of 100 ms, five seconds of the fixture's time, so a launch that
        // hangs fails the check below and does not block the test.
        for (int step = 0; step < 50 && !steps.isDone(); ++step) {
            fixture.settle();
            fixture.main.advanceBy(std::chrono::milliseconds(100));
        }
        fixture.settle();
        EXPECT_TRUE(steps.isDone());
        EXPECT_FALSE(std::filesystem::exists(recordings / "murla_recording_LEFT.wav"));
        EXPECT_TRUE(hotkeys->isStarted());
        EXPECT_EQ(presentations, c.presentations);
    }
    // Dropping the manager queues its release on the blocking executor, and the settle after it
    // runs that work while the fake hot keys still exist.
    hotkeys.reset();
    fixture.settle();
}

// A signed-in account whose session needs a refresh the service keeps refusing, and a finished
// cloud dictation waiting in the queue: each opening must ask for the session again and then
// present the waiting result again.
TEST_F(MurlaAppWireTest, EveryPopoverOpeningRefreshesTheSessionThenResumesQueuedDictations) {
    constexpr std::string_view kAPI = "https://api.example.test";
    MurlaAppState& state = fixture.make();
    fixture.settle();
    state.onboardingCompletedAt.set(fixture.clock.now());
    state.apiBaseURLString.set(std::string(kAPI));
    CloudAuthSession session;
    session.token = Text("token-ada");
    session.tokenType = Text("Bearer");
    session.userID = Text("ada");
    session.provider = Text("clerk");
    state.cloudAuthSession.set(session);
    state.cloudAuthState.set(CloudAuthState::needsRefresh());
    test::accountSync(state).activeAccountSettingsOwnerScope = accountSettingsOwnerScope(session);
    // Reading the scope without a check relies on the session having been set above. The job must
    // be stored under this same owner to be found when the queue resumes.
    const CloudVoiceOwnerScope owner =
        *test::Internals::cloudVoiceQueue(state).currentCloudVoiceOwnerScope();

    PendingCloudVoiceJob job;
    job.ownerScopeID = owner.id();
    job.clientRequestID = Uuid::random().lowercaseString();
    job.createdAt = fixture.clock.now();
    // Expires a day after the fixture's current time, so the job is still valid at each of the
    // three openings.
    job.expiresAt = fixture.clock.now() + std::chrono::hours(24);
    job.apiBaseURL = std::string(kAPI);
    job.cloudJobID = Text("job-12345678");
    // The job is already completed and carries its transcript, so resuming it has a result to
    // present even though the service answers with errors.
    job.stage = PendingCloudVoiceJobStage::completed;
    job.completedResult = PendingCloudVoiceResultSnapshot{.transcript = Text("kept words")};
    test::Internals::pendingCloudVoiceJobStore(state)->upsert(PendingCloudVoiceJob::make(job),
                                                              owner, fixture.clock.now());

    // Counts the resume passes by the events they leave in the usage ledger, so the test needs no
    // hook in the queue itself.
    const auto resumes = [&state] {
        return std::ranges::count_if(state.usageLedgerEvents.value(), [](const auto& event) {
            return event.kind == "cloud_voice.resume.start";
        });
    };
    // What the resume pass had done each time the session was asked for.
    std::vector<long> resumesAtRefresh;
    // Refuses the requests that reach it with a 503. For those that ask for the session, it first
    // notes how many resume passes had started by then, which is what reveals the order of the two
    // steps.
    fixture.transport->setFallback([&](const HttpRequest& request) {
        if (request.url == std::string(kAPI) + "/v1/cloud/session") {
            resumesAtRefresh.push_back(resumes());
        }
        return HttpReply{toBytes(R"({"error":{"code":"unavailable","message":"Later."}})"),
                         HttpResponse{503, {}}};
    });

    GlobalHotkeyManager hotkeys(fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger);
    ui::ContentViewOperations operations;
    ui::PopoverWindow popover(new ui::ContentView(fixture.state, hotkeys, operations));
    MurlaApp::refreshOnEveryOpening(popover, fixture.main, fixture.state);
    // Shadows nothing in the fixture but adds Qt's event loop to its settling. Several rounds are
    // needed because the work moves between the executors and the popover.
    const auto settle = [&] {
        for (int i = 0; i < 6; ++i) {
            fixture.settle();
            QCoreApplication::processEvents();
        }
    };
    for (int opening = 0; opening < 3; ++opening) {
        popover.showAt(QRect(600, 0, 24, 24));
        settle();
        popover.hide();
        settle();
    }

    // At the first opening no pass had started when the session was asked for, at the second one
    // had, and at the third two. A resume that ran before its refresh would give 1, 2, 3.
    EXPECT_EQ(resumesAtRefresh, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(resumes(), 3);
    // Three passes over the same finished job still leave a single result, so presenting it again
    // does not duplicate it.
    ASSERT_EQ(state.pendingDictationResults.value().size(), 1u);
    EXPECT_EQ(state.pendingDictationResults.value()[0].displayText(), "kept words");
    // The refused refreshes must not sign the user out or mark the session as valid.
    EXPECT_EQ(state.cloudAuthState.value(), CloudAuthState::needsRefresh());
}

TEST_F(MurlaAppWireTest, QuitStopsARecordingAndGivesTheClipboardsBackEvenWhenThatFails) {
    fixture.make();
    fixture.recorder->isRecording.set(true);
    // A real worker thread, unlike the fixture's manual executors, because this test compares
    // thread ids and blocks inside the restore.
    ThreadPool blocking(1);
    struct Case {
        const char* name;
        bool restoreThrows;
    };
    for (const Case c : {Case{"restored", false}, Case{"restore fails", true}}) {
        SCOPED_TRACE(c.name);
        const int stopsBefore = fixture.recorder->stopsAndDiscards;
        // Held until the quit has returned: the main thread never waits for the restore. The
        // restore outlives this turn of the loop, so it owns what it touches.
        auto quitReturned = std::make_shared<std::promise<void>>();
        auto offMainThread = std::make_shared<std::promise<bool>>();
        auto restoredOffMainThread = offMainThread->get_future();
        // The future is shared so that the callback can be copied, and the main thread's id is
        // taken here, where the callback is made. If the restore ran inside this call, it would
        // wait for a promise that is set only after the call returns, and the test would hang.
        MurlaApp::prepareToQuit(
            fixture.state, blocking,
            [returned = quitReturned->get_future().share(), offMainThread,
             mainThread = std::this_thread::get_id(), throws = c.restoreThrows] {
                returned.wait();
                // Set before the throw, so the test learns where the restore ran in the failing
                // case too.
                offMainThread->set_value(std::this_thread::get_id() != mainThread);
                if (throws) {
                    throw std::runtime_error("the clipboard owner went away");
                }
            });
        quitReturned->set_value();
        // The recorder is stopped within the call itself, before the restore has finished. In the
        // second case nothing is recording any more, and the stop is still made.
        EXPECT_EQ(fixture.recorder->stopsAndDiscards, stopsBefore + 1);
        EXPECT_FALSE(fixture.recorder->isRecording.value());
        EXPECT_TRUE(restoredOffMainThread.get());
    }
    // Without a state object (it went first) the clipboards are still given back.
    auto restored = std::make_shared<std::promise<void>>();
    auto restoredDone = restored->get_future();
    // The restore has to run even with an empty state pointer; if it did not, the wait below would
    // never end.
    MurlaApp::prepareToQuit({}, blocking, [restored] { restored->set_value(); });
    restoredDone.wait();
}

// No take ever reaches it: the fake recorder hands none over.
class UnusedTranscriber final : public LocalWhisperTranscribing {
public:
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord,
                                                     std::filesystem::path,
                                                     std::optional<std::string>) override {
        // Reports the failure by itself, because the exception alone might be handled by the code
        // that called it.
        ADD_FAILURE() << "a take was transcribed";
        throw std::runtime_error("unused");
    }
};

// The hot keys as the program wires them, with an editor in front holding a caret.
class MurlaAppHotKeyTest : public MurlaAppWireTest {
protected:
    // Sets up the order a key press relies on: a running state, an editor in front with a focused
    // text field, that editor recorded as the frontmost application, a local model with its
    // transcriber, and finally the wiring.
    MurlaAppHotKeyTest() {
        state = &fixture.make();
        fixture.settle();
        constexpr pid_t editor = 4242;
        fixture.workspace.addApplication(
            RunningApplication{editor, "org.example.Editor", "Editor", {}});
        fixture.workspace.bringToFront(editor);
        const AccessibleElement field = fixture.accessibility.addElement("field", editor);
        fixture.accessibility.state(field).text = "abc";
        // Covers all three characters of the text, so a writing action finds something to read.
        fixture.accessibility.state(field).selection = UTF16TextRange(0, 3);
        fixture.accessibility.setApplicationFocus(editor, field);
        fixture.accessibility.setSystemFocus(field);
        test::Internals::recordFrontmostApplication(*state,
                                                    *fixture.workspace.frontmostApplication());
        // The microphone and the engine are not what these cases look at.
        test::Internals::localModelStore(*state).saveManifest(
            LocalModelManifest{1,
                               {LocalModelRecord(Text("whisper-tiny"), "whisper", "transcribe",
                                                 "v1", std::string(64, 'c'), 1000, 256,
                                                 "transcribe/whisper-tiny-v1.bin", Timestamp{})}});
        state->setLocalWhisperTranscriber(std::make_shared<UnusedTranscriber>());
        state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
        // Replaces the checks made before a recording with a task that finishes at once, so that
        // dictation can start in the test.
        state->services.dictationPreflightOverride =
            [](const DictationRecordingConfiguration&) -> Task<void> { co_return; };
        MurlaApp::wire(hotkeys, *state);
    }

    // Delivers the key and then runs what follows from it. The 20 steps of 100 ms move the clock
    // on by two seconds, so that delayed work gets its turn as well.
    void press(GlobalHotkeyManager::HotkeyIdentifier key) {
        hotkeys.handleHotkeyEvent(static_cast<std::uint32_t>(key));
        for (int step = 0; step < 20; ++step) {
            fixture.settle();
            fixture.main.advanceBy(std::chrono::milliseconds(100));
        }
        fixture.settle();
    }

    // Puts the state into a recording without going through the hot key. The configuration, the
    // dictation state and the recorder are set together, as the code under test may look at any of
    // them.
    void startRecording() {
        test::Internals::dictationRecordingConfiguration(*state) =
            DictationRecordingConfiguration{};
        state->dictationState.set(DictationLoopState::recording());
        fixture.recorder->isRecording.set(true);
    }

    MurlaAppState* state = nullptr;
    // Built after the base class members it refers to, and so destroyed before them.
    GlobalHotkeyManager hotkeys{fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger};
};

TEST_F(MurlaAppHotKeyTest, WritingActionKeysReadTheSelectionOnlyWhileNoDictationRuns) {
    using Key = GlobalHotkeyManager::HotkeyIdentifier;
    for (const Key key : {Key::editSelection, Key::nativeSelection, Key::translateSelection}) {
        SCOPED_TRACE(static_cast<int>(key));
        state->loopState.set(EditLoopState::idle());
        startRecording();
        // This number goes up with each capture of the selection, so comparing it shows whether a
        // key press tried to read anything, even if the visible state is unchanged.
        const std::uint64_t capturesBefore = test::Internals::rewriteCaptureGeneration(*state);
        press(key);
        EXPECT_EQ(test::Internals::rewriteCaptureGeneration(*state), capturesBefore);
        EXPECT_TRUE((state->loopState.value().kind() == EditLoopState::Kind::idle));
        EXPECT_TRUE(state->dictationState.value().kind() == DictationLoopState::Kind::recording);
        // The recording also has to go on: the key is ignored and does not end the take.
        EXPECT_EQ(fixture.recorder->stops, 0);

        // The same key with nothing recording does start the action.
        test::Internals::dictationRecordingConfiguration(*state).reset();
        state->dictationState.set(DictationLoopState::idle());
        fixture.recorder->isRecording.set(false);
        press(key);
        // Exactly one capture more than before the recording, so the earlier ignored press was not
        // kept and carried out later.
        EXPECT_EQ(test::Internals::rewriteCaptureGeneration(*state), capturesBefore + 1);
    }
}

TEST_F(MurlaAppHotKeyTest, DictateStartsAndStopsWhateverTheWritingActionIsDoing) {
    for (const EditLoopState& loop :
         {EditLoopState::idle(), EditLoopState::rewriting(), EditLoopState::preview()}) {
        SCOPED_TRACE(static_cast<int>(loop.kind()));
        state->loopState.set(loop);
        // The recorder's counts run on through all three cases, so each case compares with its own
        // starting values.
        const int startsBefore = fixture.recorder->starts;
        const int stopsBefore = fixture.recorder->stops;

        press(GlobalHotkeyManager::HotkeyIdentifier::dictate);
        EXPECT_EQ(fixture.recorder->starts, startsBefore + 1);
        EXPECT_TRUE(fixture.recorder->isRecording.value());

        // The same key now stops the take, since a recording is running.
        press(GlobalHotkeyManager::HotkeyIdentifier::dictate);
        EXPECT_EQ(fixture.recorder->stops, stopsBefore + 1);
        EXPECT_FALSE(fixture.recorder->isRecording.value());
        // Back at idle, so the next case starts from the same point and its first press begins a
        // recording again.
        EXPECT_TRUE(state->dictationState.value().isIdle());
    }
}

} // namespace
} // namespace murla
