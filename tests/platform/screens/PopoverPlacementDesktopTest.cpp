// The popover on the real desktop, opened from a tray along the top and along the bottom of the
// screen: while it shows, a status line that comes and goes moves none of its buttons where the X
// server shows them.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "ui/popover/ContentView.hpp"
#include "ui/popover/PopoverWindow.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/desktop/DesktopTestSupport.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace murla {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStatus = "No network connection. Check your connection and try again.";

// Where the X server shows the controls a pointer may be aimed at.
struct PointedAt {
    QRect window;
    QRect settings;
    QRect local;
    QRect cloud;

    bool operator==(const PointedAt&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const QRect& rect) {
    return stream << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x "
                  << rect.height() << ")";
}

std::ostream& operator<<(std::ostream& stream, const PointedAt& placed) {
    return stream << "window " << placed.window << ", Settings " << placed.settings << ", Local "
                  << placed.local << ", Cloud " << placed.cloud;
}

class PopoverPlacementDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::requireTestDesktop();
        ASSERT_NE(QApplication::instance(), nullptr);
        ASSERT_NE(keyboard.display(), nullptr);
        fixture.make();
        hotkeys = std::make_unique<GlobalHotkeyManager>(fixture.standardDefaults, hotKeys,
                                                        fixture.main, fixture.blocking, logger);
        fixture.state->onboardingCompletedAt.set(fixture.clock.now());
        view = new ui::ContentView(fixture.state, *hotkeys, ui::ContentViewOperations{});
        window = std::make_unique<ui::PopoverWindow>(view);
        settle();
    }
    void TearDown() override {
        window.reset();
        hotkeys.reset();
    }

    void settle() {
        test::runMainThreadWork([&] {
            for (int i = 0; i < 4; ++i) {
                fixture.settle();
                QApplication::processEvents();
            }
        });
    }

    // Runs the state's work and Qt's events until `done`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            settle();
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    // The window's frame as the X server has it.
    std::optional<QRect> serverFrame() {
        Display* display = keyboard.display();
        const auto id = static_cast<::Window>(window->winId());
        ::Window root = 0;
        ::Window child = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
            XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child) == 0) {
            return std::nullopt;
        }
        return QRect(x, y, static_cast<int>(width), static_cast<int>(height));
    }

    // Once the server shows the window where Qt put it.
    bool shownAsLaidOut() {
        return window->isVisible() && window->windowHandle()->isExposed() &&
               serverFrame() == window->geometry();
    }

    QRect onScreen(const QRect& frame, const char* name) {
        auto* control = view->findChild<QWidget*>(QString::fromLatin1(name));
        if (control == nullptr) {
            ADD_FAILURE() << "no control " << name;
            return {};
        }
        return {frame.topLeft() + control->mapTo(window.get(), QPoint(0, 0)), control->size()};
    }

    PointedAt pointedAt() {
        const QRect frame = serverFrame().value_or(QRect());
        return {frame, onScreen(frame, "settings"), onScreen(frame, "modeLocal"),
                onScreen(frame, "modeCloud")};
    }

    bool statusShows() {
        auto* status = view->findChild<QLabel*>(QStringLiteral("status"));
        return status != nullptr && status->isVisible();
    }

    // The part of the screen around the popover, as the X server shows it, for a person to look
    // at.
    void saveScreenshot(const std::string& name) {
        const QRect around = window->geometry().adjusted(-24, -24, 24, 24) &
                             QGuiApplication::primaryScreen()->geometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, around.x(), around.y(), around.width(), around.height());
        const std::filesystem::path folder(MURLA_DESKTOP_SCREENSHOTS);
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(shot.save(QString::fromStdString((folder / (name + ".png")).string()))) << name;
    }

    test::TestKeyboard keyboard;
    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
    ui::ContentView* view = nullptr;
    std::unique_ptr<ui::PopoverWindow> window;
};

TEST_F(PopoverPlacementDesktopTest, AStatusLineThatComesAndGoesMovesNoButtonAtEitherTrayEdge) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Tray {
        const char* name;
        QRect icon;
    };
    for (const Tray& tray :
         {Tray{"top", QRect(screen.center().x(), screen.top(), 24, 24)},
          Tray{"bottom", QRect(screen.center().x(), screen.bottom() - 23, 24, 24)}}) {
        SCOPED_TRACE(std::string("tray along the ") + tray.name);
        fixture.state->showStatus(kStatus);
        settle();
        window->showAt(tray.icon);
        ASSERT_TRUE(pumpUntil([&] { return shownAsLaidOut() && statusShows(); }));
        const PointedAt opened = pointedAt();
        // Beside its icon, on the screen side of it.
        if (std::string(tray.name) == "top") {
            EXPECT_EQ(opened.window.top(), tray.icon.bottom() + 5) << opened;
        } else {
            EXPECT_EQ(opened.window.bottom(), tray.icon.top() - 5) << opened;
        }
        saveScreenshot(std::string("popover-") + tray.name + "-tray-status-shown");

        // The line expires, as every status does.
        fixture.main.advanceBy(3s);
        ASSERT_TRUE(pumpUntil([&] { return shownAsLaidOut() && !statusShows(); }));
        EXPECT_EQ(pointedAt(), opened) << "after the status line went";
        saveScreenshot(std::string("popover-") + tray.name + "-tray-status-expired");

        // And a line comes again while it shows.
        fixture.state->showStatus(kStatus);
        ASSERT_TRUE(pumpUntil([&] { return shownAsLaidOut() && statusShows(); }));
        EXPECT_EQ(pointedAt(), opened) << "after a status line came back";
        EXPECT_TRUE(screen.contains(pointedAt().window)) << pointedAt();

        window->hide();
        fixture.main.advanceBy(3s);
        settle();
    }
}

} // namespace
} // namespace murla
