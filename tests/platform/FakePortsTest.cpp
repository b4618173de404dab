/*
 * Pins down the rules of the in-memory platform fakes, so that other tests can build on them. A
 * test scripts a fake (a taken chord, a queued answer, a start that fails), makes the calls
 * production code would make, and reads back what the fake recorded. Coroutine work runs on a
 * ManualExecutor and moves only when the test pumps it, so results are read after the pumping. The
 * last tests cover two failure paths: blocking calls made on the main executor, and a consumer
 * that throws in the middle of a capture.
 */
#include "platform/fake/FakeAudioCapture.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakeMicrophonePermission.hpp"
#include "platform/fake/FakePasteboards.hpp"
#include "platform/fake/FakeWorkspace.hpp"

#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace murla;

namespace {

TEST(InMemoryPasteboard, EveryChangeMovesTheCountAndEmptyItemsAreDropped) {
    InMemoryPasteboard pasteboard;
    // Counts are compared relative to this value, so the test does not depend on where a new
    // pasteboard starts: the write makes start + 1, clear() start + 2, setString() start + 3.
    const auto start = pasteboard.changeCount();
    const PasteboardItem image{{{"image/png", std::string("\x89PNG", 4)}, {"text/plain", "alt"}}};
    // The second item has no representations. The write still succeeds and moves the count once,
    // but only the image item is kept.
    ASSERT_TRUE(pasteboard.writeItems({image, PasteboardItem{}}));
    EXPECT_EQ(pasteboard.items(), std::vector<PasteboardItem>{image});
    EXPECT_EQ(pasteboard.clear(), start + 2);
    EXPECT_TRUE(pasteboard.items().empty());
    ASSERT_TRUE(pasteboard.setString("naïve"));
    EXPECT_EQ(pasteboard.items(),
              (std::vector<PasteboardItem>{{{{std::string(kPlainTextType), "naïve"}}}}));
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
}

TEST(InMemoryPasteboard, NamedPasteboardsLiveWhileHeld) {
    FakePasteboards pasteboards;
    auto first = pasteboards.named("murla.export.A");
    first->setString("kept");
    // The same name gives the same object while somebody holds it; the temporary returned here is
    // gone again at the end of the statement.
    EXPECT_EQ(pasteboards.named("murla.export.A"), first);
    EXPECT_NE(pasteboards.named("murla.export.B"), first);
    // This was the last holder, so the next lookup of the name makes a new, empty pasteboard and
    // "kept" is gone.
    first.reset();
    EXPECT_TRUE(pasteboards.named("murla.export.A")->items().empty());
}

TEST(FakeWorkspace, ActivationMovesTheFrontAndNotifiesObservers) {
    FakeWorkspace workspace;
    workspace.addApplication({200, "org.gnome.gedit", "Text Editor", {}});
    workspace.addApplication({300, "kate", "Kate", {}});
    std::vector<pid_t> activated;
    const Subscription s = workspace.applicationActivated().connect(
        [&](const RunningApplication& app) { activated.push_back(app.pid); });

    EXPECT_TRUE(workspace.activate(200));
    // From here activate() still returns true and is logged, but the front stays at 200 and
    // observers hear nothing, which is why `activated` ends as {200}.
    workspace.setActivationTakesEffect(false);
    EXPECT_TRUE(workspace.activate(300));
    EXPECT_EQ(workspace.frontmostApplication()->applicationId, "org.gnome.gedit");
    // Queued answers are used up one per frontmostApplication() call, before the real front: 300,
    // then nothing, then 200 again. An extra call between the checks below would shift them all.
    workspace.queueFrontmost(300);
    workspace.queueFrontmost(std::nullopt);
    EXPECT_EQ(workspace.frontmostApplication()->pid, 300);
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
    EXPECT_EQ(workspace.frontmostApplication()->pid, 200);

    workspace.terminate(200);
    EXPECT_TRUE(workspace.isTerminated(200));
    EXPECT_FALSE(workspace.activate(200));
    EXPECT_EQ(activated, std::vector<pid_t>{200});
    // The last 200 is the refused request after terminate(): requests are logged whether or not
    // they succeed.
    EXPECT_EQ(workspace.activationRequests(), (std::vector<pid_t>{200, 300, 200}));
}

TEST(FakeHotKeys, ConflictsAndDispatch) {
    FakeHotKeys hotKeys;
    const KeyChord dictate{2, KeyModifier::super | KeyModifier::shift};
    const KeyChord taken{14, KeyModifier::super | KeyModifier::shift};
    hotKeys.takeByOtherApplication(taken);
    int pressed = 0;
    int released = 0;
    const HotKeyId id = hotKeys.registerHotKey(
        dictate, [&] { ++pressed; }, [&] { ++released; });
    try {
        hotKeys.registerHotKey(taken, {}, {});
        // Reached only if registering did not throw; FAIL() also returns from the test.
        FAIL() << "a taken chord registered";
    } catch (const HotKeyError& error) {
        EXPECT_EQ(error.errorCase(), HotKeyError::Case::conflict);
    }
    EXPECT_TRUE(hotKeys.press(dictate));
    EXPECT_TRUE(hotKeys.release(dictate));
    hotKeys.unregisterHotKey(id);
    EXPECT_FALSE(hotKeys.press(dictate));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
}

TEST(FakeKeySynth, UnmakeableKeysAndPostHook) {
    FakeKeySynth keys;
    keys.failMaking(virtual_key::z);
    FakePasteboards pasteboards;
    pasteboards.general().setString("from us");
    std::string pastedByTarget;
    // The hook runs inside post() and reads the clipboard at that moment, as a real target does
    // when the paste key reaches it.
    keys.onPost([&](const KeyChord& chord) {
        if (chord.keyCode == virtual_key::v) {
            pastedByTarget = pasteboards.general().items().at(0).representations.at(0).data;
        }
    });
    EXPECT_EQ(keys.makeChord({virtual_key::z, KeyModifier::control}), std::nullopt);
    auto paste = keys.makeChord({virtual_key::v, KeyModifier::control});
    ASSERT_TRUE(paste);
    EXPECT_TRUE(keys.post(*paste));
    EXPECT_EQ(pastedByTarget, "from us");
    keys.setPostSucceeds(false);
    EXPECT_FALSE(keys.post(*paste));
    // Two posts were tried, but the one that was made to fail is not recorded.
    EXPECT_EQ(keys.posted().size(), 1U);
}

TEST(FakeAudioCapture, DeliversOnlyWhileRunningAndFailsOnRequest) {
    // With two channels, four samples make two frames. The deliveries before start() and after
    // stop() are refused, so the total stays at 2.
    FakeAudioCapture capture({16000, 2});
    std::size_t frames = 0;
    EXPECT_FALSE(capture.deliver({0.1F, 0.2F}));
    capture.start([&](const CapturedAudio& audio) { frames += audio.frameCount; });
    EXPECT_THROW(capture.start([](const CapturedAudio&) {}), AudioCaptureError);
    EXPECT_TRUE(capture.deliver({0.1F, 0.2F, 0.3F, 0.4F}));
    capture.stop();
    EXPECT_FALSE(capture.deliver({0.1F, 0.2F}));
    EXPECT_EQ(frames, 2U);

    capture.failNextStart(AudioCaptureError::deviceUnavailable("Connection refused"));
    try {
        capture.start([](const CapturedAudio&) {});
        FAIL() << "start did not fail";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCase(), AudioCaptureError::Case::deviceUnavailable);
    }
    EXPECT_FALSE(capture.isRunning());
}

TEST(FakeMicrophonePermission, QueuedAnswersThenGranted) {
    FakeMicrophonePermission permission;
    ManualExecutor executor;
    // Only one answer is queued: the request spawned first takes the denial, and the second finds
    // the queue empty and is granted.
    permission.queueAnswer(false);
    auto denied = spawn(executor, permission.request());
    auto granted = spawn(executor, permission.request());
    executor.runAll();
    EXPECT_FALSE(denied.result());
    EXPECT_TRUE(granted.result());
    EXPECT_EQ(permission.requestCount(), 2);
}

} // namespace

namespace {

// A flow that forgot its hop, and the same flow with it.
Task<std::size_t> readClipboard(Pasteboard& pasteboard, Executor* hop) {
    if (hop == nullptr) {
        // No hop, so this runs on whichever executor resumes the coroutine, here the main one.
        co_return pasteboard.items().size();
    }
    co_return co_await runBlocking(*hop, [&] { return pasteboard.items().size(); });
}

TEST(FakePortsDeathTest, BlockingCallsOnTheMainExecutorEndTheProcessWhenAsked) {
    ManualExecutor main;
    ThreadPool pool(1);
    FakePasteboards pasteboards;
    pasteboards.general().setString("text");
    // Armed after the text is in place. The makeChord check below dies when called straight from
    // the test body, so this thread counts as the main one.
    pasteboards.general().failBlockingCallsOn(&main);

    auto hopped = spawn(main, readClipboard(pasteboards.general(), &pool));
    main.runUntil([&] { return hopped.isDone(); });
    EXPECT_EQ(hopped.result(), 1U);
    // Named pasteboards are private to the process and never block.
    EXPECT_TRUE(pasteboards.named("review")->setString("x"));
#ifndef NDEBUG
    // The threadsafe style starts the test binary afresh for the death check instead of only
    // forking, which matters because the pool already has a thread running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto forgot = spawn(main, readClipboard(pasteboards.general(), nullptr));
            main.runUntilIdle();
        },
        "FakePasteboard::items can block and was called on the main thread");
    FakeKeySynth keys;
    keys.failBlockingCallsOn(&main);
    EXPECT_DEATH(keys.makeChord(KeyChord{}), "FakeKeySynth::makeChord can block");
#endif
}

TEST(FakeAudioCapture, AConsumerThatThrowsStopsDeliveriesAndStopThrowsIt) {
    FakeAudioCapture capture;
    int changes = 0;
    auto subscription = capture.configurationChanged().connect([&] { ++changes; });
    int deliveries = 0;
    capture.start([&](const CapturedAudio&) {
        ++deliveries;
        throw std::runtime_error("consumer failed");
    });
    // deliver() returns false although the consumer ran, because it threw. The second call returns
    // false without reaching the consumer, so `deliveries` stays at 1.
    EXPECT_FALSE(capture.deliver({0.1F, 0.2F}));
    EXPECT_FALSE(capture.deliver({0.1F, 0.2F})) << "deliveries ended";
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(capture.isRunning());
    // The exception is kept until stop(), and the capture counts as running until then. It is
    // thrown once: the next stop() is quiet.
    EXPECT_THROW(capture.stop(), std::runtime_error);
    EXPECT_FALSE(capture.isRunning());
    EXPECT_NO_THROW(capture.stop());
}

} // namespace
