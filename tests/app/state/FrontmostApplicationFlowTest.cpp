// The application in front on its own, built from its ports over a scripted desktop and two manual
// executors: which applications become the previous application and under what name, this
// program's own window never among them; the press's question and the caller's read of the field
// in one trip to the pool; and the desktop's boundaries reported before the activation is recorded.

#include "app/state/FrontmostApplication.hpp"

#include "base/Clock.hpp"
#include "base/async/Executor.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeWorkspace.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

const RunningApplication kEditor{2001, "org.gnome.TextEditor", "Text Editor", std::nullopt};
const RunningApplication kTerminal{2002, "xterm", "XTerm", std::nullopt};

struct TrackerHarness {
    TrackerHarness() {
        workspace.addApplication(kEditor);
        workspace.addApplication(kTerminal);
        workspace.addApplication(own);
        workspace.failBlockingCallsOn(&main);
    }

    ManualClock clock;
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    FakeWorkspace workspace;
    const RunningApplication own{workspace.ownPid(), workspace.ownApplicationId(), "Murla", {}};
    Published<std::string> previousAppName{std::string()};
    // What the review was told, in order: "activated <id>", "privacy", "terminated <id>", each
    // with the previous application's id at that moment.
    std::vector<std::string> boundaries;
    std::shared_ptr<FrontmostApplication> tracker = FrontmostApplication::make({
        .mainThread = main,
        .blocking = blocking,
        .workspace = workspace,
        .ownApplicationId = workspace.ownApplicationId(),
        .previousAppName = previousAppName,
        .activationBoundary =
            [this](const RunningApplication& application) {
                boundaries.push_back("activated " + application.applicationId + " after " +
                                     previousId());
            },
        .privacyBoundary = [this] { boundaries.push_back("privacy"); },
        .terminationBoundary =
            [this](const RunningApplication& application) {
                boundaries.push_back("terminated " + application.applicationId);
            },
        .learnFocus =
            [this](const RunningApplication& application) {
                learned.push_back(application.applicationId);
            },
    });
    // The applications whose focus was learnt, in order.
    std::vector<std::string> learned;

    std::string previousId() const {
        const auto& previous = tracker->previousApplication();
        return previous ? previous->applicationId : std::string("none");
    }
    void settle() {
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }
};

TEST(FrontmostApplicationFlowTest, EveryOtherApplicationInFrontIsRecordedAndNeverThisOne) {
    const RunningApplication unnamed{2003, "", "", std::nullopt};
    const struct {
        const char* name;
        // None: this program's own window.
        std::optional<RunningApplication> front;
        std::optional<RunningApplication> previous;
        std::string shownName;
    } cases[] = {
        {"another application", kTerminal, kTerminal, "XTerm"},
        {"this program's window keeps the one before", std::nullopt, kEditor, "Text Editor"},
        {"an application without an id or a name", unnamed, unnamed, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerHarness h;
        const RunningApplication front = c.front.value_or(h.own);
        h.workspace.addApplication(front);
        h.workspace.bringToFront(kEditor.pid);
        h.tracker->startTracking();
        EXPECT_FALSE(h.tracker->previousApplication())
            << "the desktop is asked off the main thread";
        h.settle();
        EXPECT_EQ(h.tracker->previousApplication(), kEditor) << "the application in front at start";

        h.workspace.bringToFront(front.pid);
        EXPECT_EQ(h.tracker->previousApplication(), kEditor)
            << "nothing runs inside the desktop's signal";
        h.settle();
        EXPECT_EQ(h.tracker->previousApplication(), c.previous);
        EXPECT_EQ(h.previousAppName.value(), c.shownName);
    }
}

TEST(FrontmostApplicationFlowTest, AnActivationWhileTheFrontIsAskedWinsOverTheAnswer) {
    TrackerHarness h;
    h.workspace.bringToFront(kEditor.pid);
    h.tracker->startTracking();
    h.main.runUntilIdle(); // the question waits on the blocking executor
    h.workspace.bringToFront(kTerminal.pid);
    h.settle();
    EXPECT_EQ(h.tracker->previousApplication(), kTerminal);
    EXPECT_EQ(h.previousAppName.value(), "XTerm");
}

TEST(FrontmostApplicationFlowTest, ThePressAsksTheDesktopAndReadsTheFieldInOneTripToThePool) {
    const struct {
        const char* name;
        bool ownInFront;
        std::optional<RunningApplication> answered;
        std::vector<std::string> fieldsRead;
    } cases[] = {
        {"another application in front", false, kTerminal, {"xterm"}},
        {"this program in front: the previous application, nothing read", true, kEditor, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerHarness h;
        h.workspace.bringToFront(kEditor.pid);
        h.tracker->startTracking();
        h.settle();
        // The window manager already names the window; its news has not arrived.
        h.workspace.queueFrontmost(c.ownInFront ? h.own.pid : kTerminal.pid);

        std::vector<std::string> fieldsRead;
        auto readField = [&fieldsRead](const RunningApplication& application) {
            fieldsRead.push_back(application.applicationId);
        };
        const TaskHandle<FrontmostApplication::AtPress> press =
            spawn(h.main, h.tracker->readAtPress(readField));
        h.main.runUntilIdle();
        EXPECT_TRUE(fieldsRead.empty()) << "nothing is read on the main thread";
        EXPECT_EQ(h.blocking.runUntilIdle(), 1U) << "one trip to the pool";
        EXPECT_EQ(fieldsRead, c.fieldsRead) << "read in the window manager's trip";
        h.settle();
        ASSERT_TRUE(press.isDone());
        EXPECT_EQ(press.result().application, c.answered);
        EXPECT_EQ(press.result().frontRead, !c.fieldsRead.empty());
        EXPECT_EQ(h.tracker->previousApplication(), c.answered);
    }
}

// The field of an application already in front at start, and of each one activated later, is
// learnt as it comes to the front, off the main thread, while no key grab hides it; this
// program's own window never, and a press (whose grab already hides it) learns nothing.
TEST(FrontmostApplicationFlowTest, TheFocusOfEachApplicationComingToTheFrontIsLearntAtOnce) {
    TrackerHarness h;
    h.workspace.bringToFront(kEditor.pid);
    h.tracker->startTracking();
    h.settle();
    EXPECT_EQ(h.learned, std::vector<std::string>{"org.gnome.TextEditor"})
        << "the application in front at start";

    h.workspace.bringToFront(kTerminal.pid);
    h.main.runUntilIdle();
    EXPECT_EQ(h.learned.size(), 1U) << "learnt on the main thread";
    h.settle();
    h.workspace.bringToFront(h.own.pid);
    h.settle();
    h.workspace.bringToFront(kEditor.pid);
    h.settle();
    EXPECT_EQ(h.learned,
              (std::vector<std::string>{"org.gnome.TextEditor", "xterm", "org.gnome.TextEditor"}));

    h.workspace.queueFrontmost(kTerminal.pid);
    const TaskHandle<std::optional<RunningApplication>> press =
        spawn(h.main, h.tracker->readAtPress());
    h.settle();
    ASSERT_TRUE(press.isDone());
    EXPECT_EQ(h.learned.size(), 3U) << "learnt at a press";
}

TEST(FrontmostApplicationFlowTest, BoundariesReachTheReviewBeforeTheActivationIsRecorded) {
    TrackerHarness h;
    h.workspace.bringToFront(kEditor.pid);
    h.tracker->startTracking();
    h.settle();

    h.workspace.bringToFront(kTerminal.pid);
    EXPECT_TRUE(h.boundaries.empty()) << "nothing runs inside the desktop's signal";
    h.settle();
    h.workspace.sessionLocked().emit();
    h.workspace.terminate(kEditor.pid);
    h.settle();
    EXPECT_EQ(h.boundaries,
              (std::vector<std::string>{"activated xterm after org.gnome.TextEditor", "privacy",
                                        "terminated org.gnome.TextEditor"}));

    // A tracker that is gone while the desktop is asked, or while its news waits, does nothing.
    h.boundaries.clear();
    const TaskHandle<std::optional<RunningApplication>> press =
        spawn(h.main, h.tracker->readAtPress());
    h.main.runUntilIdle();
    h.workspace.bringToFront(kEditor.pid);
    h.tracker.reset();
    h.settle();
    EXPECT_TRUE(h.boundaries.empty());
    ASSERT_TRUE(press.isDone());
    EXPECT_EQ(press.result(), std::nullopt);
}

} // namespace
} // namespace murla
