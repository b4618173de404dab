/*
 * Tests which window counts as the settings window, which launcher windows are hidden before it
 * opens, and how it is brought forward afterwards. The rules are checked first as plain functions
 * over window descriptions. The presenter then runs against a scripted window system that logs its
 * calls, and a manual executor whose time moves only when a test advances it. Opening settings
 * therefore plays out in steps: launchers are hidden, the open action runs, and repeated attempts
 * raise and briefly float the window.
 */
#include "app/settings/SettingsWindowPresenter.hpp"
#include "app/settings/SettingsPane.hpp"
#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace murla {
namespace {

using namespace std::chrono_literals;

WindowInfo titled(std::string title) {
    WindowInfo info;
    info.title = std::move(title);
    return info;
}

TEST(SettingsPaneTest, RawValuesAreExactAndTheSidebarKeepsTheOrder) {
    // Stored pane names must match exactly, including case; anything else parses to nothing
    // instead of a nearby pane.
    EXPECT_EQ(parseEnum<SettingsPane>("localModels"), SettingsPane::localModels);
    EXPECT_EQ(parseEnum<SettingsPane>("LocalModels"), std::nullopt);
    EXPECT_EQ(parseEnum<SettingsPane>("General"), std::nullopt);
    std::vector<std::string> titles;
    for (const auto& entry : EnumTable<SettingsPane>::entries) {
        titles.emplace_back(settingsPaneTitle(entry.value));
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"General", "Shortcuts", "Local Models", "Advanced"}));
    EXPECT_EQ(settingsPaneSystemImage(SettingsPane::advanced), "wrench.and.screwdriver");
}

TEST(SettingsWindowRulesTest, WhichWindowsLookLikeSettings) {
    struct Case {
        const char* name;
        WindowInfo window;
        bool likelySettings;
        bool launcher;
    };
    WindowInfo identifierOnly;
    identifierOnly.identifier = "MurlaSettingsWindow";
    WindowInfo preferencesIdentifier;
    preferencesIdentifier.identifier = "preferencesWindow";
    WindowInfo panelTitledSettings = titled("SETTINGS");
    panelTitledSettings.isPanel = true;
    WindowInfo hostingPanel;
    hostingPanel.isPanel = true;
    hostingPanel.hostsSettingsView = true;
    WindowInfo hosting;
    hosting.hostsSettingsView = true;
    WindowInfo reviewPanel;
    reviewPanel.isPanel = true;
    reviewPanel.isRewritePreviewPanel = true;
    WindowInfo popover;
    popover.isPanel = true;
    // No row is both likely settings and launcher, so a settings window cannot be hidden by the
    // step that precedes opening it. Hosting the settings view counts for an ordinary window but
    // not for a panel, whereas a settings title counts for both. The identifier rule accepts
    // "settings" but not "preferences", although the title rule takes either. A titled window such
    // as "Notes" and the review panel are neither.
    const Case cases[] = {
        {"title Preferences", titled("Murla Preferences"), true, false},
        {"title settings in any case", titled("Murla sEtTiNgS"), true, false},
        {"identifier settings only", identifierOnly, true, false},
        {"identifier preferences only", preferencesIdentifier, false, true},
        {"panel titled Settings", panelTitledSettings, true, false},
        {"panel hosting the view", hostingPanel, false, true},
        {"window hosting the view", hosting, true, false},
        {"untitled window", WindowInfo{}, false, true},
        {"spaces-only title", titled("   \n"), false, true},
        {"ordinary titled window", titled("Notes"), false, false},
        {"review panel", reviewPanel, false, false},
        {"popover", popover, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_window::isLikelySettingsWindow(c.window), c.likelySettings) << c.name;
        EXPECT_EQ(settings_window::shouldHideLauncherWindowBeforeOpeningSettings(c.window),
                  c.launcher)
            << c.name;
    }
}

TEST(SettingsWindowRulesTest, PreferredWindowTakesLikelyFirstThenATitledNonPanel) {
    WindowInfo panel = titled("Popover");
    panel.isPanel = true;
    WindowInfo cannotBeKey = titled("Murla Settings");
    cannotBeKey.canBecomeKey = false;
    // The result is an index into the given list. A titled panel and an untitled window both fail,
    // so there is no candidate.
    EXPECT_EQ(settings_window::preferredSettingsWindow({panel, WindowInfo{}}), std::nullopt);
    EXPECT_EQ(settings_window::preferredSettingsWindow({panel, titled("Notes")}), 1U);
    // A likely settings window wins over an earlier titled one, so list order matters only within
    // the same class of match.
    EXPECT_EQ(settings_window::preferredSettingsWindow({titled("Notes"), titled("Settings")}), 1U);
    // A window that cannot become key is passed over even with the perfect title. The spaces-only
    // title is enough for this fallback, though the launcher rule treats such a title as blank.
    EXPECT_EQ(settings_window::preferredSettingsWindow({cannotBeKey, titled("  ")}), 1U);
}

// Windows the test lists; records what the presenter does to them.
class ScriptedWindows final : public SettingsWindowSystem {
public:
    // Details and listing order are stored apart, so a test that closes a window has to remove it
    // from both.
    std::map<Handle, WindowInfo> infos;
    std::vector<Handle> order;
    std::optional<Handle> key;
    std::optional<Handle> main;
    std::vector<std::string> log;
    int activations = 0;

    Handle add(WindowInfo info) {
        // Handles count up from 1 with the size of the list: the first window added gets 1, the
        // second 2.
        const Handle handle = order.size() + 1;
        infos[handle] = std::move(info);
        order.push_back(handle);
        return handle;
    }

    std::vector<Handle> windows() const override { return order; }
    std::optional<Handle> keyWindow() const override { return key; }
    std::optional<Handle> mainWindow() const override { return main; }
    std::optional<WindowInfo> info(Handle window) const override {
        auto found = infos.find(window);
        // An erased window reports no info, which is how the presenter can learn that it has
        // closed.
        if (found == infos.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    void activateApplication() override { ++activations; }
    void bringForward(Handle window) override { log.push_back("forward " + name(window)); }
    void orderFrontRegardless(Handle window) override { log.push_back("front " + name(window)); }
    // The index operator would create an entry for an erased window. The test for a closed window
    // relies on this: a late level change would bring the handle back into the map.
    void setLevel(Handle window, int level) override { infos[window].level = level; }
    void orderOut(Handle window) override {
        infos[window].visible = false;
        log.push_back("hide " + name(window));
    }

private:
    // Throws for an unknown handle, so raising or hiding a closed window fails the test loudly.
    std::string name(Handle window) const { return infos.at(window).title; }
};

class SettingsWindowPresenterTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the clock, executor and windows
    // exist before the presenter is made from them and outlast the fixture's pointer to it.
    ManualClock clock;
    ManualExecutor main{&clock};
    ScriptedWindows windows;
    std::shared_ptr<SettingsWindowPresenter> presenter =
        SettingsWindowPresenter::make(windows, main);
};

TEST_F(SettingsWindowPresenterTest, BringsTheWindowForwardSixTimesOnSchedule) {
    const auto settings = windows.add(titled("Murla Settings"));
    presenter->focusAfterSettingsOpens();
    // The first activation happens inside the call itself, while the raising waits for the
    // executor.
    EXPECT_EQ(windows.activations, 1);
    EXPECT_TRUE(windows.log.empty()) << "nothing happens before the next turn";

    std::vector<double> runTimes;
    const auto start = main.now();
    std::size_t seen = 0;
    // Step 0 runs what is due without moving time, then 160 steps of 10 ms reach 1.6 s, just past
    // the last expected attempt at 1.5 s.
    for (int step = 0; step <= 160; ++step) {
        if (step > 0) {
            main.advanceBy(10ms);
        } else {
            main.runUntilIdle();
        }
        // The cursor skips entries already seen, so each "forward" is stamped with the step in
        // which it first appeared.
        while (seen < windows.log.size()) {
            if (windows.log[seen].starts_with("forward")) {
                runTimes.push_back(std::chrono::duration<double>(main.now() - start).count());
            }
            ++seen;
        }
    }
    ASSERT_EQ(runTimes.size(), 6U);
    const double expected[] = {0.0, 0.05, 0.15, 0.35, 0.75, 1.5};
    for (std::size_t i = 0; i < 6; ++i) {
        // Times are sampled on a 10 ms grid, so an attempt may be noticed up to one step late;
        // 0.011 allows that step plus rounding.
        EXPECT_NEAR(runTimes[i], expected[i], 0.011) << i;
    }
    // One activation from the call plus one for each of the six attempts makes seven.
    EXPECT_EQ(windows.activations, 7);
    EXPECT_EQ(windows.log[0], "forward Murla Settings");
    EXPECT_EQ(windows.log[1], "front Murla Settings");
    // The float begun by the last attempt is still pending when the loop ends, so the remaining
    // timers must run before the level is final.
    main.runAll();
    EXPECT_EQ(windows.infos[settings].level, 0) << "the overlapping floats end at the start level";
}

TEST_F(SettingsWindowPresenterTest, OneFloatRestoresTheLevelUnlessSomethingElseChangedIt) {
    const auto window = windows.add(titled("Murla Settings"));
    // Starting from 1 instead of 0 shows that the earlier level is remembered and not just reset
    // to a default.
    windows.infos[window].level = 1;
    presenter->temporarilyFloat(window);
    EXPECT_EQ(windows.infos[window].level, SettingsWindowPresenter::kFloatingLevel);
    // At 690 ms the window still floats, and 20 ms later it is back at 1, which places the end of
    // a float between 690 and 710 ms.
    main.advanceBy(690ms);
    EXPECT_EQ(windows.infos[window].level, 3);
    main.advanceBy(20ms);
    EXPECT_EQ(windows.infos[window].level, 1);

    presenter->temporarilyFloat(window);
    // The level is no longer the floating one when the float ends, so someone else has set it and
    // the restore must leave 5 in place.
    windows.infos[window].level = 5;
    main.runAll();
    EXPECT_EQ(windows.infos[window].level, 5);
}

TEST_F(SettingsWindowPresenterTest, OverlappingFloatsEndAtTheOriginalLevel) {
    const auto window = windows.add(titled("Murla Settings"));
    // Floats start at 0, 200 and 400 ms, each before the previous one has ended. A later float
    // that took the current level 3 as its starting point would leave the window floating for
    // good; the original 0 has to survive all three.
    for (int i = 0; i < 3; ++i) {
        presenter->temporarilyFloat(window);
        main.advanceBy(200ms);
    }
    EXPECT_EQ(windows.infos[window].level, 3);
    main.runAll();
    EXPECT_EQ(windows.infos[window].level, 0);
}

TEST_F(SettingsWindowPresenterTest, AWindowClosedBeforeItsFloatEndsIsLeftAlone) {
    const auto window = windows.add(titled("Murla Settings"));
    presenter->temporarilyFloat(window);
    // Removes the window while its restore is still queued; the queued step must find it gone and
    // do nothing.
    windows.infos.erase(window);
    windows.order.clear();
    main.runAll();
    EXPECT_FALSE(windows.infos.contains(window));
}

TEST_F(SettingsWindowPresenterTest, OpenSettingsHidesThePopoverNotedBeforeTheOpenActionRuns) {
    WindowInfo popoverInfo;
    popoverInfo.isPanel = true;
    popoverInfo.title = "";
    const auto popover = windows.add(popoverInfo);
    windows.key = popover;
    std::vector<std::string> order;
    // The action changes the key window, as a real open would. Launchers looked up after it would
    // find the settings window in the popover's place, so the popover must be noted first.
    presenter->openSettings([&] {
        order.push_back("open");
        // The settings window takes the keyboard as it appears.
        const auto settings = windows.add(titled("Murla Settings"));
        windows.key = settings;
    });
    ASSERT_FALSE(windows.log.empty());
    // The popover has an empty title, so its log entry ends right after "hide ".
    EXPECT_EQ(windows.log.front(), "hide ");
    EXPECT_FALSE(windows.infos[popover].visible);
    // The raising is queued, so it appears in the log after the hide and only once the executor
    // runs.
    main.runUntilIdle();
    EXPECT_EQ(windows.log[1], "forward Murla Settings");
}

TEST_F(SettingsWindowPresenterTest, LauncherListLooksAtTheKeyThenTheMainWindow) {
    const auto titledWindow = windows.add(titled("Notes"));
    WindowInfo reviewInfo;
    reviewInfo.isPanel = true;
    reviewInfo.isRewritePreviewPanel = true;
    const auto review = windows.add(reviewInfo);
    const auto untitled = windows.add(WindowInfo{});
    // The key window is an ordinary titled one and is skipped; the main window is untitled and
    // qualifies. The swapped setup below gives the same list, so both places are examined.
    windows.key = titledWindow;
    windows.main = untitled;
    EXPECT_EQ(presenter->launcherWindowsToHideBeforeOpeningSettings(),
              std::vector<SettingsWindowSystem::Handle>{untitled});
    windows.key = untitled;
    windows.main = titledWindow;
    EXPECT_EQ(presenter->launcherWindowsToHideBeforeOpeningSettings(),
              std::vector<SettingsWindowSystem::Handle>{untitled});
    // The review panel holds the key position, yet it is exempt, and no main window is left to
    // consider. The untitled window still exists but is neither key nor main, so it is not listed.
    windows.key = review;
    windows.main = std::nullopt;
    EXPECT_TRUE(presenter->launcherWindowsToHideBeforeOpeningSettings().empty());

    // Visibility is tested at the time of hiding, even for a handle passed in directly.
    windows.infos[untitled].visible = false;
    presenter->hideLauncherWindows({untitled});
    EXPECT_TRUE(windows.log.empty()) << "an invisible window is left alone";
}

TEST_F(SettingsWindowPresenterTest, NoSettingsWindowMeansNothingHappens) {
    // An untitled panel does not qualify as a target, so all attempts pass without raising or
    // levelling a window.
    WindowInfo panel;
    panel.isPanel = true;
    windows.add(panel);
    presenter->focusAfterSettingsOpens();
    main.runAll();
    EXPECT_TRUE(windows.log.empty());
}

} // namespace
} // namespace murla
