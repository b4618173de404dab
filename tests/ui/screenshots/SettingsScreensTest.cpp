// Every pane of the settings window, signed out and signed in, checked from what it shows.

#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/onboarding/OnboardingFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/SettingsView.hpp"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using ui::SettingsView;

// The fixture is a base class, so the state and the preferences exist before the members below and
// are destroyed after them.
class SettingsScreensTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    // The base's make has to come first, since the local models, the presenter and the hotkey
    // manager are built on what it sets up. The last settle lets their starting work finish before
    // a window opens.
    SettingsScreensTest() {
        make();
        makeLocalModels();
        presenter = SettingsWindowPresenter::make(windows, main);
        hotkeys = std::make_unique<GlobalHotkeyManager>(standardDefaults, hotKeys, main, blocking,
                                                        logger);
        settle();
    }
    ~SettingsScreensTest() override {
        // The view goes first, while the state, the presenter and the hotkey manager it was given
        // still exist. The pointer is null if the view was never opened or is already gone, and
        // deleting null does nothing.
        delete view.data();
        QApplication::processEvents();
        hotkeys.reset();
    }

    // Call this once in a test, after the state is prepared: the destructor deletes only the view
    // held last.
    SettingsView& open() {
        // The card factory below may be called long after this function has returned, so it
        // captures this pointer by value.
        MurlaAppState* appState = state.get();
        view = new SettingsView(ui::SettingsEnvironment{
            .appState = appState,
            .hotkeys = hotkeys.get(),
            .diagnosticStore = &diagnosticStore,
            .presenter = presenter,
            .refreshAuthConfig = {},
            .refreshAccountOverview = {},
            .beep = [] {},
            .saveFileChooser = nullptr,
            .localModels = localModels.get(),
            .updater = nullptr,
            .accountDataActions = {},
            .makeSignInCard = [appState](QWidget* parent) -> QWidget* {
                // The parent owns the new card. The false asks for the full form of the card, not
                // the compact one used in onboarding.
                return new ui::EmailCodeSignInCard(*appState, ui::stateSignInActions(*appState),
                                                   false, parent);
            },
        });
        view->show();
        turnSettings();
        return *view;
    }
    void turnSettings() {
        for (int i = 0; i < 3; ++i) {
            settle();
            // Plain event processing outside an event loop can leave widgets marked with
            // deleteLater alive. Sending those deletions by hand keeps replaced widgets out of the
            // next picture.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // The panes come from the enum's table, so a pane added there is checked without a change
    // here. The suffix keeps the images of the signed-in run from overwriting those of the
    // signed-out run.
    void expectEveryPaneIsWhole(const std::string& suffix) {
        for (const auto& entry : EnumTable<SettingsPane>::entries) {
            view->selectPane(entry.value);
            // A newly chosen pane needs its queued work and layout done before it is judged.
            turnSettings();
            const std::string name = std::string(entry.raw) + suffix;
            const auto problems =
                test::checkScreen(*view, name, test::screenshotFolder("settings"));
            EXPECT_EQ(problems, std::vector<std::string>{}) << name;
        }
    }

    FakeHotKeys hotKeys;
    CapturingLogger logger;
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
    InMemoryPreferences diagnosticsDefaults;
    // The store is built from the preferences above, so the order of these two members matters.
    MacDiagnosticStore diagnosticStore{diagnosticsDefaults};
    ui::QtSettingsWindowSystem windows;
    std::shared_ptr<SettingsWindowPresenter> presenter;
    // A QPointer turns null by itself when the view is destroyed, which the destructor relies on.
    QPointer<SettingsView> view;
};

TEST_F(SettingsScreensTest, EveryPaneSignedOut) {
    open();
    expectEveryPaneIsWhole("");
}

TEST_F(SettingsScreensTest, EveryPaneSignedIn) {
    CloudAuthSession session;
    session.token = Text("token");
    session.email = Text("ada@example.com");
    // The session is set before the view opens, so the panes are built signed in and do not switch
    // over while open.
    state->cloudAuthSession.set(session);
    open();
    expectEveryPaneIsWhole("-signed-in");
}

// The selected pane's row is filled with the accent; its symbol must stay visible on it.
TEST_F(SettingsScreensTest, TheSelectedPanesSymbolShowsOnTheAccent) {
    open();
    auto* sidebar = view->findChild<QListWidget*>(QStringLiteral("settingsSidebar"));
    ASSERT_NE(sidebar, nullptr);
    for (int row = 0; row < sidebar->count(); ++row) {
        sidebar->setCurrentRow(row);
        turnSettings();
        // Item rectangles are given in the viewport's coordinates, so the viewport is grabbed and
        // not the whole list with its frame.
        const QImage image = sidebar->viewport()->grab().toImage();
        const QRect item = sidebar->visualItemRect(sidebar->item(row));
        // The symbol sits at the row's start, before the title.
        const QRect symbol(item.left(), item.top(), 22, item.height());
        // Pixels far lighter than the accent (79, 123, 79): the symbol in white.
        int light = 0;
        // The bottom of a QRect is its last row of pixels, not the one after it, so the loops
        // include their end.
        for (int y = symbol.top(); y <= symbol.bottom(); ++y) {
            for (int x = symbol.left(); x <= symbol.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The accent has 79 in both red and blue and fails the test, while white has 255
                // in both and passes. Green is left out because it is the accent's strongest part.
                light += c.red() > 160 && c.blue() > 160 ? 1 : 0;
            }
        }
        // Six pixels are few against a strip 22 wide, so a thin symbol passes, but one drawn in a
        // dark colour does not.
        EXPECT_GE(light, 6) << sidebar->item(row)->text().toStdString();
    }
}

// A click on the sidebar's empty part below the panes changes nothing: the pane shown stays
// selected, its row filled with the accent and its symbol white on it, never white on white.
TEST_F(SettingsScreensTest, AClickOnTheSidebarsEmptyPartKeepsTheCurrentPaneSelected) {
    open();
    auto* sidebar = view->findChild<QListWidget*>(QStringLiteral("settingsSidebar"));
    ASSERT_NE(sidebar, nullptr);
    const int row = 2;
    sidebar->setCurrentRow(row);
    turnSettings();
    const QRect last = sidebar->visualItemRect(sidebar->item(sidebar->count() - 1));
    // The point lies 40 pixels under the last row. The two assertions below make sure that it is
    // inside the viewport and on no item, or the click would prove nothing.
    const QPoint empty(last.center().x(), last.bottom() + 40);
    ASSERT_LT(empty.y(), sidebar->viewport()->height()) << "no empty part to click";
    ASSERT_FALSE(sidebar->indexAt(empty).isValid());
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), empty);
    turnSettings();
    EXPECT_EQ(sidebar->currentRow(), row);
    // Qt keeps the current row and the selection apart: a list can lose its selection and still
    // report the same current row. Both are checked for that reason.
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(sidebar->selectedItems().front(), sidebar->item(row));
    const auto problems =
        test::checkScreen(*view, "sidebar-after-empty-click", test::screenshotFolder("settings"));
    EXPECT_EQ(problems, std::vector<std::string>{});

    // The row is drawn filled: most of it is the accent, not the window's light background.
    const QImage image = sidebar->viewport()->grab().toImage();
    const QRect item = sidebar->visualItemRect(sidebar->item(row));
    int accent = 0;
    int total = 0;
    for (int y = item.top(); y <= item.bottom(); ++y) {
        for (int x = item.left(); x <= item.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The accent passes with green 123 above 79 + 20 and below 180. White fails, as 255 is
            // not above 255 + 20, and so does any grey.
            accent += c.green() > c.red() + 20 && c.green() < 180 ? 1 : 0;
            ++total;
        }
    }
    // The symbol and the title cover part of the row, so half of it is asked for and not the
    // whole.
    EXPECT_GT(accent, total / 2) << "the current pane's row is not filled";

    // A Ctrl+click on the selected row would take its selection away too.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::ControlModifier, item.center());
    turnSettings();
    EXPECT_EQ(sidebar->currentRow(), row);
    EXPECT_EQ(sidebar->selectedItems().size(), 1);
}

} // namespace
} // namespace murla
