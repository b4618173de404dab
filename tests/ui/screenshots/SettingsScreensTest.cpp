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

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using ui::SettingsView;

class SettingsScreensTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    SettingsScreensTest() {
        make();
        makeLocalModels();
        presenter = SettingsWindowPresenter::make(windows, main);
        hotkeys = std::make_unique<GlobalHotkeyManager>(standardDefaults, hotKeys, main, blocking,
                                                        logger);
        settle();
    }
    ~SettingsScreensTest() override {
        delete view.data();
        QApplication::processEvents();
        hotkeys.reset();
    }

    SettingsView& open() {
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
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    void expectEveryPaneIsWhole(const std::string& suffix) {
        for (const auto& entry : EnumTable<SettingsPane>::entries) {
            view->selectPane(entry.value);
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
    MacDiagnosticStore diagnosticStore{diagnosticsDefaults};
    ui::QtSettingsWindowSystem windows;
    std::shared_ptr<SettingsWindowPresenter> presenter;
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
        const QImage image = sidebar->viewport()->grab().toImage();
        const QRect item = sidebar->visualItemRect(sidebar->item(row));
        // The symbol sits at the row's start, before the title.
        const QRect symbol(item.left(), item.top(), 22, item.height());
        // Pixels far lighter than the accent (79, 123, 79): the symbol in white.
        int light = 0;
        for (int y = symbol.top(); y <= symbol.bottom(); ++y) {
            for (int x = symbol.left(); x <= symbol.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                light += c.red() > 160 && c.blue() > 160 ? 1 : 0;
            }
        }
        EXPECT_GE(light, 6) << sidebar->item(row)->text().toStdString();
    }
}

} // namespace
} // namespace murla
