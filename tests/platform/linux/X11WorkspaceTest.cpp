// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// Runs X11Workspace against real windows: GTK and Qt targets, a Mousepad editor and a window of
// the test process itself. The workspace is built on a ManualExecutor, and the tests pump that
// executor until its reports match, because the window manager and X server act in their own time.
// frontPid gives them one value to poll, empty while no application is in front. Subscriptions are
// held in named locals, since a notice can only be counted while its connection lasts.
std::optional<pid_t> frontPid(X11Workspace& workspace) {
    auto front = workspace.frontmostApplication();
    return front ? std::optional<pid_t>(front->pid) : std::nullopt;
}

TEST(X11Workspace, FrontmostApplicationFollowsActivationBetweenTwoTargets) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    std::vector<RunningApplication> activated;
    // Declared after the workspace and the vector, so it is destroyed first and no callback can
    // reach a vector that is gone.
    const Subscription watching = workspace.applicationActivated().connect(
        [&](const RunningApplication& app) { activated.push_back(app); });

    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Workspace GTK");
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Workspace Qt");
    ASSERT_TRUE(pumpUntil(main, [&] { return frontPid(workspace) == qt->pid(); }));
    const auto qtApp = *workspace.frontmostApplication();
    EXPECT_EQ(qtApp.applicationId, "murla_qt_target");
    EXPECT_EQ(qtApp.name, "murla_qt_target") << "the program's name, never the window's title";
    ASSERT_TRUE(qtApp.launchTime);
    EXPECT_LT(std::chrono::system_clock::now() - *qtApp.launchTime, 120s);
    // The launch time may lie up to 5 s in the future, which leaves room for rounding when it is
    // worked out; a launch 3 s ago passes both bounds.
    EXPECT_GT(std::chrono::system_clock::now() - *qtApp.launchTime, -5s);

    ASSERT_TRUE(workspace.activate(gtk->pid()));
    ASSERT_TRUE(pumpUntil(main, [&] { return frontPid(workspace) == gtk->pid(); }));
    EXPECT_EQ(workspace.frontmostApplication()->applicationId, "gtk_target.py");
    // The target is asked as well, because the workspace naming it as frontmost does not prove
    // that its window has the focus.
    EXPECT_TRUE(eventually([&] { return gtk->isActive(); })) << "the window did not get the focus";
    EXPECT_TRUE(eventually([&] { return !qt->isActive(); }));

    ASSERT_TRUE(workspace.activate(qt->pid()));
    // Waits for the notices themselves, not just the front pid: GTK must appear somewhere and Qt
    // must be last, as in Qt, GTK, Qt.
    ASSERT_TRUE(pumpUntil(main, [&] {
        return !activated.empty() && activated.back().pid == qt->pid() &&
               std::any_of(activated.begin(), activated.end(),
                           [&](const RunningApplication& a) { return a.pid == gtk->pid(); });
    }));
    EXPECT_TRUE(eventually([&] { return qt->isActive(); }));
    // One notice per change of application, none for the same one twice in a row.
    for (std::size_t i = 1; i < activated.size(); ++i) {
        EXPECT_NE(activated[i].pid, activated[i - 1].pid);
    }
}

// A window of this very process, as the onboarding or settings window would be.
class OwnWindow {
public:
    OwnWindow() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0,
                                      0xffffff);
        // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a plain
        // pid_t would be too small here.
        const long pid = ::getpid();
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        // XClassHint has non-const members, but XSetClassHint only reads them, so the casts on the
        // literals do no harm.
        XClassHint hint{const_cast<char*>("murla"), const_cast<char*>("Murla")};
        XSetClassHint(display_, window_, &hint);
        XStoreName(display_, window_, "Welcome to Murla");
        // Mapped last, so the pid, class and title are already set when the window manager first
        // sees the window.
        XMapWindow(display_, window_);
        // Requests wait in Xlib's buffer, and nothing else in this class would send them before
        // the destructor.
        XFlush(display_);
    }
    ~OwnWindow() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // A copy would destroy the window and close the connection a second time.
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

private:
    Display* display_;
    Window window_;
};

TEST(X11Workspace, ThisProgramsWindowsAreMurlaAndOthersGoByTheirApplicationsName) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    // The title looks like a document path, so a name taken from the title would fail the check
    // below.
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "/home/ada/draft.txt - Editor");
    ASSERT_TRUE(pumpUntil(main, [&] { return frontPid(workspace) == qt->pid(); }));
    EXPECT_EQ(workspace.frontmostApplication()->name, "murla_qt_target");

    OwnWindow own;
    // The window manager lists the new window only once it has managed it.
    ASSERT_TRUE(pumpUntil(main, [&] { return workspace.activate(::getpid()); }));
    ASSERT_TRUE(pumpUntil(main, [&] { return frontPid(workspace) == ::getpid(); }));
    const auto front = *workspace.frontmostApplication();
    // The window's own properties hold only "murla", "Murla" and the title, so this id has to come
    // from the workspace.
    EXPECT_EQ(front.applicationId, "app.murla.Murla");
    EXPECT_EQ(front.name, "Murla");
}

// What the review panel's badge and the allow lists show: the name of the application's menu
// entry, not the window title that names the file being edited.
TEST(X11Workspace, AnInstalledApplicationGoesByTheNameOfItsMenuEntry) {
    requireTestDesktop();
    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    ManualExecutor main;
    X11Workspace workspace(main);
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the editor opens it.
    std::ofstream(dir / "draft.txt") << "draft";
    DesktopEditor editor(dir / "draft.txt");
    ASSERT_GT(editor.pid(), 0);
    ASSERT_TRUE(pumpUntil(
        main, [&] { return frontPid(workspace) == editor.pid(); }, 30s));
    EXPECT_EQ(workspace.frontmostApplication()->name, "Mousepad");
}

TEST(X11Workspace, AnApplicationThatWasInFrontIsReportedWhenItQuits) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    std::vector<pid_t> terminated;
    const Subscription watching = workspace.applicationTerminated().connect(
        [&](const RunningApplication& app) { terminated.push_back(app.pid); });

    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Quitting GTK");
    // Kept apart because the target object is gone after the reset, while the checks still need
    // its pid.
    const pid_t pid = gtk->pid();
    // The application has to be seen in front before it quits, since that is the case under test.
    ASSERT_TRUE(pumpUntil(main, [&] { return frontPid(workspace) == pid; }));
    EXPECT_FALSE(workspace.isTerminated(pid));
    gtk.reset();
    ASSERT_TRUE(pumpUntil(main, [&] { return !terminated.empty(); }));
    // Comparing the whole list also shows that no second notice and no other process was reported.
    EXPECT_EQ(terminated, std::vector<pid_t>{pid});
    EXPECT_TRUE(workspace.isTerminated(pid));
    EXPECT_FALSE(workspace.activate(pid));
}

// Asks the window manager to switch, as a pager would: a client message to the root window, sent
// with both substructure masks so that the window manager receives it. Desktops count from 0, so 1
// is the second one, and the zeroed event leaves the timestamp at 0.
void switchDesktop(Display* display, long desktop) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = DefaultRootWindow(display);
    message.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = desktop;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XSync(display, False);
}

TEST(X11Workspace, SessionNoticesReachTheMainThread) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    int screensSlept = 0;
    int locked = 0;
    const Subscription a = workspace.screensDidSleep().connect([&] { ++screensSlept; });
    const Subscription b = workspace.sessionLocked().connect([&] { ++locked; });
    int desktopChanges = 0;
    const Subscription c = workspace.activeDesktopChanged().connect([&] { ++desktopChanges; });
    // Let the workspace subscribe before anything happens.
    pumpUntil(
        main, [] { return false; }, 300ms);

    // Only its display connection is used here; no key is pressed.
    TestKeyboard user;
    switchDesktop(user.display(), 1);
    EXPECT_TRUE(pumpUntil(main, [&] { return desktopChanges >= 1; }));
    switchDesktop(user.display(), 0);
    EXPECT_TRUE(pumpUntil(main, [&] { return desktopChanges >= 2; }));

    XForceScreenSaver(user.display(), ScreenSaverActive);
    XSync(user.display(), False);
    EXPECT_TRUE(pumpUntil(main, [&] { return screensSlept == 1; }));
    // Ending the screen saver must not count as another sleep; the last check of the test still
    // expects 1.
    XForceScreenSaver(user.display(), ScreenSaverReset);
    XSync(user.display(), False);

    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    // Off is sent before on. If both counted as a lock, the count would reach 2, which the exact
    // check after the extra pumping catches.
    for (const int active : {0, 1}) {
        ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "ActiveChanged", "b", active),
                  0);
    }
    // Signals may still be queued in the connection, so they are flushed before it closes.
    sd_bus_flush_close_unref(bus);
    EXPECT_TRUE(pumpUntil(main, [&] { return locked == 1; }));
    pumpUntil(
        main, [] { return false; }, 150ms);
    EXPECT_EQ(locked, 1) << "only the screen saver turning on locks";
    EXPECT_EQ(screensSlept, 1);
}

TEST(X11Workspace, OwnProcessAndMachine) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    EXPECT_EQ(workspace.ownPid(), ::getpid());
    EXPECT_EQ(workspace.ownApplicationId(), "app.murla.Murla");
    // The bound is 64 MiB, or 67,108,864 bytes. It also catches a wrong unit: 16 GiB given in KiB
    // would be 16,777,216 and fail.
    EXPECT_GT(workspace.physicalMemoryBytes(), 64ULL << 20);
}

} // namespace
