/*
 * Opens the real settings window in an offscreen Qt application and checks it against a fixture
 * state, fake hot keys and in-memory preferences. Each test that opens a view gets it from one
 * environment, which wires the window to the fixture and counts the refreshes it asks for. Tests
 * then change the state directly and read the outcome off the widgets. Work queued on the
 * fixture's executors moves only when a test settles or runs them, and Qt's own events only when
 * they are processed, so the order of those calls is part of what is checked.
 */
#include "ui/settings/SettingsView.hpp"

#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "base/async/Sleep.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/ShortcutsPane.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

namespace murla::ui {
namespace {

// Stands in for a long download: within a test it can end only by cancellation. The flag is held
// by reference, so the caller's variable has to outlive the task.
Task<void> sleepUntilCancelled(bool& cancelled) {
    try {
        co_await sleepFor(std::chrono::hours(1));
    } catch (const CancellationError&) {
        cancelled = true;
        // Rethrown so that the task ends as cancelled; swallowing the error here would make it
        // look like a download that finished normally.
        throw;
    }
}

class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest() {
        fixture.make();
        presenter = SettingsWindowPresenter::make(windows, fixture.main);
    }
    // The view holds pointers into the fixture's members, and those are destroyed only after this
    // body has run, so the view has to go first. If the window already deleted itself, the
    // QPointer is null and the delete does nothing.
    ~SettingsViewTest() override {
        delete view.data();
        QApplication::processEvents();
    }

    // Builds a new environment for each window, but every one points at the same fixture members,
    // so the refresh counts add up over several openings within a test.
    SettingsEnvironment environment() {
        return SettingsEnvironment{
            .appState = fixture.state.get(),
            .hotkeys = &hotkeys,
            .diagnosticStore = &diagnosticStore,
            .presenter = presenter,
            .refreshAuthConfig = [this] { ++authRefreshes; },
            .refreshAccountOverview = [this] { ++overviewRefreshes; },
            .beep = [] {},
            .saveFileChooser = nullptr,
            .localModels = nullptr,
            .updater = nullptr,
            .accountDataActions = {},
            .makeSignInCard = {},
        };
    }
    // Processing events after show() lets the work tied to the window's appearance run before the
    // test looks at it. The call overwrites the tracked pointer, so a test that opens twice
    // deletes the first view beforehand.
    SettingsView& open() {
        view = new SettingsView(environment());
        view->show();
        QApplication::processEvents();
        return *view;
    }

    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    // Declared after the fake hot keys and the logger because it refers to both; members are
    // destroyed in reverse order, so it goes away before them. The two names differ only in the
    // capital K.
    GlobalHotkeyManager hotkeys{fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger};
    InMemoryPreferences diagnosticsDefaults;
    MacDiagnosticStore diagnosticStore{diagnosticsDefaults};
    QtSettingsWindowSystem windows;
    std::shared_ptr<SettingsWindowPresenter> presenter;
    int authRefreshes = 0;
    int overviewRefreshes = 0;
    // Turns null by itself when the widget is destroyed, which lets a test see that a closed
    // window is really gone.
    QPointer<SettingsView> view;
};

TEST_F(SettingsViewTest, OpensOnGeneralWithTheFourPanesAtTheFixedSize) {
    SettingsView& settings = open();
    EXPECT_EQ(settings.windowTitle(), "Murla Settings");
    EXPECT_EQ(settings.objectName(), "MurlaSettingsWindow");
    EXPECT_EQ(settings.size(), QSize(880, 680));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(settings.minimumSize(), settings.maximumSize());
    EXPECT_EQ(settings.selectedPane(), SettingsPane::general);
    QStringList titles;
    for (int i = 0; i < settings.sidebar()->count(); ++i) {
        titles << settings.sidebar()->item(i)->text();
    }
    EXPECT_EQ(titles, QStringList({"General", "Shortcuts", "Local Models", "Advanced"}));
    const QWidget* sidebarColumn = settings.sidebar()->parentWidget();
    EXPECT_EQ(sidebarColumn->minimumWidth(), 170);
    EXPECT_EQ(sidebarColumn->maximumWidth(), 220);

    settings.sidebar()->setCurrentRow(1);
    EXPECT_EQ(settings.selectedPane(), SettingsPane::shortcuts);
    EXPECT_EQ(static_cast<QStackedWidget*>(settings.detail())->currentWidget(),
              settings.shortcutsPane());
}

TEST_F(SettingsViewTest, ADictationDisablesTheDetailButNotTheSidebar) {
    SettingsView& settings = open();
    // No events are processed between this change and the checks, so the detail has to follow the
    // state within the call to set().
    fixture.state->dictationState.set(DictationLoopState::recording());
    EXPECT_FALSE(settings.detail()->isEnabled());
    EXPECT_TRUE(settings.sidebar()->isEnabled());
    settings.sidebar()->setCurrentRow(3);
    EXPECT_EQ(settings.selectedPane(), SettingsPane::advanced);
    fixture.state->dictationState.set(DictationLoopState::idle());
    EXPECT_TRUE(settings.detail()->isEnabled());

    // The recorder alone counts too.
    fixture.recorder->isRecording.set(true);
    EXPECT_FALSE(settings.detail()->isEnabled());
    fixture.recorder->isRecording.set(false);
    EXPECT_TRUE(settings.detail()->isEnabled());
}

TEST_F(SettingsViewTest, AppearanceRefreshesTheAccountOverviewOnlyWithASession) {
    open();
    EXPECT_EQ(authRefreshes, 1);
    EXPECT_EQ(overviewRefreshes, 0);
    // The first view has to be gone before the session is set, so that the account refresh counted
    // below comes from the second opening.
    delete view.data();

    CloudAuthSession session;
    session.token = Text("token");
    session.tokenType = Text("Bearer");
    fixture.state->cloudAuthSession.set(session);
    open();
    EXPECT_EQ(authRefreshes, 2);
    EXPECT_EQ(overviewRefreshes, 1);

    // Showing again (switching panes, un-hiding) repeats nothing.
    view->hide();
    view->show();
    QApplication::processEvents();
    EXPECT_EQ(authRefreshes, 2);
}

TEST_F(SettingsViewTest, TheConsentAndPreviewLoadOnAppearanceAndCorruptDataReadsAsNone) {
    // Leaves broken JSON under the consent key. Opening the window has to survive it and show
    // neither a consent nor a preview.
    diagnosticsDefaults.set(MacDiagnosticStore::kConsentKey, std::string("{not json"));
    open();
    EXPECT_EQ(view->diagnosticConsent(), std::nullopt);
    EXPECT_EQ(view->diagnosticPreview(), std::nullopt);
    delete view.data();

    diagnosticStore.enable(MacDiagnosticMode::basic, 3600, fixture.clock.now());
    open();
    ASSERT_TRUE(view->diagnosticConsent().has_value());
    EXPECT_EQ(view->diagnosticConsent()->mode, MacDiagnosticMode::basic);
    ASSERT_TRUE(view->diagnosticPreview().has_value());
}

TEST_F(SettingsViewTest, ClosingCancelsTheDownloadsTheWindowStarted) {
    SettingsView& settings = open();
    // Fetched before closing, so that it can still be asked about its tasks while the window goes
    // away.
    auto registry = settings.downloadTasks();
    bool cancelled = false;
    registry->start("starter-pack", sleepUntilCancelled(cancelled));
    // Lets the task run up to its sleep, so that closing cancels something already under way.
    fixture.settle();
    ASSERT_TRUE(registry->contains("starter-pack"));
    settings.close();
    // The registry is empty as soon as close() returns, but the task notices the cancellation only
    // when the executors run again, hence the second settle before the flag is read.
    EXPECT_TRUE(registry->empty());
    fixture.settle();
    EXPECT_TRUE(cancelled);
    // The reference from open() must not be used after this point, because the window is destroyed
    // here.
    QApplication::processEvents();
    EXPECT_TRUE(view.isNull()) << "a closed window is deleted; the next opening starts fresh";
}

TEST_F(SettingsViewTest, ThePresenterFindsTheSettingsWindowAndHidesThePopover) {
    // An ordinary window that the presenter must pass over when it looks for the settings window.
    QWidget notes;
    notes.setWindowTitle("Notes");
    notes.show();
    QWidget popover(nullptr, Qt::Popup);
    popover.resize(200, 200);
    popover.show();
    QApplication::processEvents();
    ASSERT_EQ(windows.keyWindow(), QtSettingsWindowSystem::handleOf(&popover));

    SettingsWindowHost host(environment());
    host.open();
    ASSERT_NE(host.window(), nullptr);
    view = host.window();
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(presenter->preferredSettingsWindow(),
              QtSettingsWindowSystem::handleOf(host.window()));
    // Work that is already due raises the window's level to 3; running the delayed work as well
    // brings it back to 0.
    fixture.main.runUntilIdle();
    EXPECT_EQ(host.window()->property("murlaWindowLevel").toInt(), 3);
    fixture.main.runAll();
    EXPECT_EQ(host.window()->property("murlaWindowLevel").toInt(), 0);

    // One window at a time.
    EXPECT_EQ(host.showOrCreate(), host.window());
    // Leaves the window to the host, so that the fixture's destructor does not delete it as well.
    view = nullptr;
}

TEST_F(SettingsViewTest, ADictationMayHideOnlyThePopoverToReachItsTarget) {
    EXPECT_FALSE(presenter->launcherWindowIsKey()) << "no window of ours has the keyboard";
    EXPECT_FALSE(presenter->hideKeyLauncherWindow());

    QWidget popover(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popover.setObjectName("popover");
    popover.resize(200, 200);
    popover.show();
    QApplication::processEvents();
    EXPECT_TRUE(presenter->launcherWindowIsKey());
    EXPECT_TRUE(presenter->hideKeyLauncherWindow());
    EXPECT_FALSE(popover.isVisible());
    EXPECT_FALSE(presenter->launcherWindowIsKey()) << "the popover no longer holds the keyboard";

    // The user is working in the settings window or on a review: the text waits.
    SettingsView& settings = open();
    settings.activateWindow();
    // Activation arrives through the event loop, so the checks wait until the window really is the
    // active one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    EXPECT_FALSE(presenter->launcherWindowIsKey());
    EXPECT_FALSE(presenter->hideKeyLauncherWindow());
    EXPECT_TRUE(settings.isVisible());

    // This window is frameless like the popover and belongs to the program too, so holding the
    // keyboard is not enough for a window to be hidden.
    QWidget review(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    review.setObjectName("rewritePreviewPanel");
    review.resize(200, 100);
    review.show();
    review.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&review));
    EXPECT_FALSE(presenter->launcherWindowIsKey());
    EXPECT_FALSE(presenter->hideKeyLauncherWindow());
    EXPECT_TRUE(review.isVisible());
}

} // namespace
} // namespace murla::ui
