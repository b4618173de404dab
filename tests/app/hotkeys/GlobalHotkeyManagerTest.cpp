#include "app/hotkeys/GlobalHotkeyManager.hpp"

#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "platform/fake/FakeHotKeys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace murla;
using namespace murla::hotkey_modifier;

namespace {

const KeyChord kFixChord{14, KeyModifier::shift | KeyModifier::super};
const KeyChord kNativeChord{15, KeyModifier::shift | KeyModifier::super};
const KeyChord kTranslateChord{17, KeyModifier::alt | KeyModifier::shift | KeyModifier::super};
const KeyChord kDictateChord{2, KeyModifier::shift | KeyModifier::super};

// A domain whose file cannot be written.
class UnwritablePreferences final : public MapPreferences {
    void persist(const PreferenceMap&) override {
        throw PreferencesError(PreferencesError::Case::writeFailed, "/nowhere/prefs.json",
                               "read-only");
    }
};

class GlobalHotkeyManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<GlobalHotkeyManager> makeManager(Preferences& domain) {
        auto manager =
            std::make_unique<GlobalHotkeyManager>(domain, hotKeys, main, blocking, logger);
        manager->onEditSelection = [this] { calls.push_back("edit"); };
        manager->onNativeSelection = [this] { calls.push_back("native"); };
        manager->onTranslateSelection = [this] { calls.push_back("translate"); };
        manager->onDictate = [this] { calls.push_back("dictate"); };
        return manager;
    }
    std::unique_ptr<GlobalHotkeyManager> makeManager() { return makeManager(preferences); }

    void store(std::string_view json) { preferences.set(kHotkeysPreferenceKey, toBytes(json)); }
    std::optional<std::string> storedJson() const {
        auto data = preferences.data(kHotkeysPreferenceKey);
        return data ? std::optional<std::string>(std::string(asStringView(*data))) : std::nullopt;
    }
    HotkeyMap storedMap() const {
        const OrderedJson document = parseJson(storedJson().value_or("{}"));
        HotkeyMap map;
        for (const auto& [key, value] : document.items()) {
            map[key] = JsonReader(value).as<HotkeyConfig>();
        }
        return map;
    }
    static HotkeyMap defaultsWith(std::string_view key, HotkeyConfig config) {
        HotkeyMap map = GlobalHotkeyManager::defaults();
        map[std::string(key)] = config;
        return map;
    }

    // Runs the registration work and its way back until nothing is left.
    void settle() {
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }

    void SetUp() override { hotKeys.failBlockingCallsOn(&main); }

    InMemoryPreferences preferences;
    ManualExecutor main;
    ManualExecutor blocking;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    std::vector<std::string> calls;
};

TEST_F(GlobalHotkeyManagerTest, WithoutAStoredMapTheDefaultsHoldAndNothingIsWritten) {
    auto manager = makeManager();
    EXPECT_EQ(manager->hotkeys.value(), GlobalHotkeyManager::defaults());
    EXPECT_TRUE(preferences.keys().empty());
    EXPECT_TRUE(hotKeys.registeredChords().empty()) << "construction registers nothing";

    const auto& defaults = GlobalHotkeyManager::defaults();
    EXPECT_EQ(defaults.at("editSelection").displayString(), "Super+Shift+E");
    EXPECT_EQ(defaults.at("nativeSelection").displayString(), "Super+Shift+R");
    EXPECT_EQ(defaults.at("translateSelection").displayString(), "Super+Alt+Shift+T");
    EXPECT_EQ(defaults.at("dictate").displayString(), "Super+Shift+D");
}

TEST_F(GlobalHotkeyManagerTest, StoredMapsAreNormalisedMigratedAndWrittenBack) {
    const HotkeyConfig x{0, control};
    const HotkeyConfig y{1, control};
    struct Case {
        std::string name;
        std::string stored;
        std::optional<std::int64_t> version;
        HotkeyMap expected;
    };
    const std::vector<Case> cases{
        {"legacy rewrite key becomes Native",
         R"({"rewriteSelection":{"keyCode":0,"modifiers":4096}})", std::nullopt,
         defaultsWith("nativeSelection", x)},
        {"Native stored alongside wins",
         R"({"nativeSelection":{"keyCode":1,"modifiers":4096},"rewriteSelection":{"keyCode":0,"modifiers":4096}})",
         std::nullopt, defaultsWith("nativeSelection", y)},
        {"unknown and retired keys dropped",
         R"({"editSelectionLocal":{"keyCode":0,"modifiers":4096},"editSelectionCloud":{"keyCode":0,"modifiers":4096},"somethingElse":{"keyCode":0,"modifiers":4096},"dictate":{"keyCode":1,"modifiers":4096}})",
         std::nullopt, defaultsWith("dictate", y)},
        {"empty map gives the defaults", "{}", std::nullopt, GlobalHotkeyManager::defaults()},
        {"old Translate default without a version",
         R"({"translateSelection":{"keyCode":17,"modifiers":768}})", std::nullopt,
         GlobalHotkeyManager::defaults()},
        {"old Translate default at version 2",
         R"({"translateSelection":{"keyCode":17,"modifiers":768}})", 2,
         GlobalHotkeyManager::defaults()},
        {"Translate chosen at version 3 stays",
         R"({"translateSelection":{"keyCode":17,"modifiers":768}})", 3,
         defaultsWith("translateSelection", {17, shift | command})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryPreferences domain;
        domain.set(kHotkeysPreferenceKey, toBytes(c.stored));
        if (c.version) {
            domain.set(kHotkeysDefaultsVersionKey, *c.version);
        }
        auto manager = makeManager(domain);
        EXPECT_EQ(manager->hotkeys.value(), c.expected);
        auto written = domain.data(kHotkeysPreferenceKey);
        ASSERT_TRUE(written);
        HotkeyMap writtenMap;
        const OrderedJson document = parseJson(asStringView(*written));
        for (const auto& [key, value] : document.items()) {
            writtenMap[key] = JsonReader(value).as<HotkeyConfig>();
        }
        EXPECT_EQ(writtenMap, c.expected) << "the cleaned map is written back at once";
        EXPECT_EQ(domain.integer(kHotkeysDefaultsVersionKey), 3);
    }
}

TEST_F(GlobalHotkeyManagerTest, AChosenOldTranslateShortcutIsNotMigratedAgainAtTheNextStart) {
    store(R"({"dictate":{"keyCode":2,"modifiers":768}})");
    makeManager()->setHotkey("translateSelection", {17, shift | command});
    auto relaunched = makeManager();
    EXPECT_EQ(relaunched->hotkeys.value().at("translateSelection"),
              (HotkeyConfig{17, shift | command}));
}

TEST_F(GlobalHotkeyManagerTest, UndecodableDataIsIgnoredAndKeptUntilTheNextChange) {
    for (const std::string bad :
         {"not json", "[]", R"({"dictate":{"keyCode":-1,"modifiers":768}})",
          R"({"dictate":{"keyCode":2}})", R"({"dictate":"Shift+Command+D"})"}) {
        SCOPED_TRACE(bad);
        InMemoryPreferences domain;
        domain.set(kHotkeysPreferenceKey, toBytes(bad));
        auto manager = makeManager(domain);
        EXPECT_EQ(manager->hotkeys.value(), GlobalHotkeyManager::defaults());
        EXPECT_EQ(std::string(asStringView(*domain.data(kHotkeysPreferenceKey))), bad);
        EXPECT_FALSE(domain.contains(kHotkeysDefaultsVersionKey));
    }
    // Stored as another kind than data: the same.
    preferences.set(kHotkeysPreferenceKey, "{}");
    EXPECT_EQ(makeManager()->hotkeys.value(), GlobalHotkeyManager::defaults());
    EXPECT_EQ(preferences.text(kHotkeysPreferenceKey), "{}");
}

TEST_F(GlobalHotkeyManagerTest, StartRegistersEachActionOnceInTableOrder) {
    auto manager = makeManager();
    manager->start();
    manager->start();
    EXPECT_TRUE(hotKeys.registeredChords().empty()) << "the desktop is asked off the main thread";
    EXPECT_TRUE(manager->isStarted());
    EXPECT_FALSE(manager->isSettled());
    settle();
    EXPECT_TRUE(manager->isSettled());
    EXPECT_EQ(hotKeys.registeredChords(),
              (std::vector<KeyChord>{kFixChord, kNativeChord, kTranslateChord, kDictateChord}));
    EXPECT_EQ(manager->hotkeyRefs().size(), 4U);
    EXPECT_EQ(manager->registeredHotkeyKeys.value(),
              (std::set<std::string>{"dictate", "editSelection", "nativeSelection",
                                     "translateSelection"}));
    EXPECT_TRUE(manager->registrationFailures.value().empty());
    EXPECT_TRUE(logger.entries().empty());
}

TEST_F(GlobalHotkeyManagerTest,
       ARegistrationFailureIsKeptWithItsStatusAndLoggedTheOthersStillWork) {
    hotKeys.takeByOtherApplication(kFixChord);
    auto manager = makeManager();
    manager->start();
    settle();
    EXPECT_EQ(manager->registrationFailures.value(),
              (std::map<std::string, std::int32_t>{{"editSelection", 1}}));
    EXPECT_EQ(manager->registeredHotkeyKeys.value(),
              (std::set<std::string>{"dictate", "nativeSelection", "translateSelection"}));
    EXPECT_EQ(manager->hotkeyRefs().size(), 3U);
    EXPECT_EQ(logger.entries(), (std::vector<CapturingLogger::Entry>{
                                    {LogCategory::lifecycle, LogLevel::error,
                                     "Murla hotkey registration failed for id 1, status=1"}}));

    // stop() keeps the latest results; the next start replaces them.
    manager->stop();
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty());
    EXPECT_EQ(manager->registrationFailures.value().size(), 1U);
    hotKeys.setUnavailable(true);
    manager->start();
    settle();
    EXPECT_EQ(manager->registrationFailures.value(),
              (std::map<std::string, std::int32_t>{{"dictate", 3},
                                                   {"editSelection", 3},
                                                   {"nativeSelection", 3},
                                                   {"translateSelection", 3}}));
    EXPECT_TRUE(manager->registeredHotkeyKeys.value().empty());
    EXPECT_EQ(GlobalHotkeyManager::registrationStatus(HotKeyError::invalidChord()), 2);
}

TEST_F(GlobalHotkeyManagerTest, APressRunsItsCallbackOnALaterTurnOfTheMainThread) {
    auto manager = makeManager();
    manager->start();
    settle();
    ASSERT_TRUE(hotKeys.press(kDictateChord));
    EXPECT_TRUE(calls.empty()) << "nothing runs inside the desktop's handler";
    main.runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"dictate"});

    for (const auto& chord : {kFixChord, kNativeChord, kTranslateChord}) {
        hotKeys.press(chord);
    }
    main.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"dictate", "edit", "native", "translate"}));

    // Unknown ids and absent callbacks call nothing.
    calls.clear();
    manager->handleHotkeyEvent(7);
    manager->handleHotkeyEvent(0);
    manager->onDictate = nullptr;
    hotKeys.press(kDictateChord);
    main.runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(GlobalHotkeyManagerTest, APressForADestroyedManagerIsDropped) {
    auto manager = makeManager();
    manager->start();
    settle();
    hotKeys.press(kFixChord);
    manager.reset();
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty()) << "no registration outlives the manager";
    EXPECT_TRUE(calls.empty());
}

TEST_F(GlobalHotkeyManagerTest, RequestsMadeWhileTheDesktopIsAskedFoldIntoTheLatestWish) {
    auto manager = makeManager();
    manager->start();
    manager->stop();
    manager->start();
    manager->setHotkey("dictate", {2, control});
    settle();
    EXPECT_EQ(hotKeys.registeredChords(),
              (std::vector<KeyChord>{kFixChord, kNativeChord, kTranslateChord,
                                     KeyChord{2, KeyModifier::control}}));
    EXPECT_EQ(manager->hotkeyRefs().size(), 4U);

    // Stopped while the registration is under way: it is undone once it comes back.
    manager->reregister();
    main.runUntilIdle();
    manager->stop();
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty());
    EXPECT_TRUE(manager->hotkeyRefs().empty());
    EXPECT_TRUE(manager->isSettled());
}

TEST_F(GlobalHotkeyManagerTest, AManagerDestroyedWhileRegisteringLeavesNothingRegistered) {
    auto manager = makeManager();
    manager->start();
    main.runUntilIdle(); // the registration waits on the blocking executor
    manager.reset();
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty());

    // Destroyed before its registration even started: nothing is asked of the desktop.
    manager = makeManager();
    manager->start();
    manager.reset();
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty());
}

TEST_F(GlobalHotkeyManagerTest, SettingAShortcutChecksItPersistsAndReregisters) {
    auto manager = makeManager();
    manager->start();
    settle();
    using Result = GlobalHotkeyManager::HotkeyUpdateResult;

    EXPECT_EQ(manager->setHotkey("editSelection", {17, option | shift | command}),
              Result::duplicate("translateSelection"));
    EXPECT_EQ(manager->setHotkey("rewriteSelection", {5, control}), Result::invalidShortcut());
    EXPECT_EQ(manager->setHotkey("editSelection", {5, shift}), Result::invalidShortcut());
    EXPECT_EQ(manager->setHotkey("editSelection", {56, control}), Result::invalidShortcut());
    EXPECT_EQ(manager->hotkeys.value(), GlobalHotkeyManager::defaults());
    EXPECT_FALSE(storedJson()) << "refused changes write nothing";

    EXPECT_EQ(manager->setHotkey("editSelection", {14, shift | command}), Result::updated());
    EXPECT_EQ(storedMap(), GlobalHotkeyManager::defaults());

    EXPECT_EQ(manager->setHotkey("editSelection", {5, control}), Result::updated());
    EXPECT_EQ(storedMap(), defaultsWith("editSelection", {5, control}));
    settle();
    const KeyChord controlG{5, KeyModifier::control};
    EXPECT_FALSE(hotKeys.press(kFixChord)) << "the old chord is released";
    EXPECT_TRUE(hotKeys.press(controlG));
    main.runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"edit"}) << "the callbacks survive reregistering";

    manager->resetHotkeyToDefault("nowhere");
    manager->resetHotkeyToDefault("editSelection");
    EXPECT_EQ(storedMap(), GlobalHotkeyManager::defaults());
    settle();
    EXPECT_TRUE(hotKeys.press(kFixChord));
    EXPECT_FALSE(preferences.contains(kHotkeysDefaultsVersionKey));

    manager->setHotkey("dictate", {2, control | option});
    manager->resetAllHotkeysToDefaults();
    EXPECT_EQ(manager->hotkeys.value(), GlobalHotkeyManager::defaults());
    EXPECT_EQ(storedMap(), GlobalHotkeyManager::defaults());
    EXPECT_EQ(preferences.integer(kHotkeysDefaultsVersionKey), 3);
    settle();
    EXPECT_EQ(hotKeys.registeredChords().size(), 4U);
}

TEST_F(GlobalHotkeyManagerTest, AChangeBeforeStartRegistersAllActions) {
    auto manager = makeManager();
    EXPECT_EQ(manager->setHotkey("dictate", {2, control}),
              GlobalHotkeyManager::HotkeyUpdateResult::updated());
    // A change reregisters, and reregistering is a stop and a start.
    EXPECT_TRUE(manager->isStarted());
    settle();
    EXPECT_EQ(hotKeys.registeredChords().size(), 4U);
}

TEST_F(GlobalHotkeyManagerTest, DuplicateSearchTakesTheFirstActionInTextOrder) {
    HotkeyMap map = GlobalHotkeyManager::defaults();
    map["nativeSelection"] = map["dictate"];
    map["translateSelection"] = map["dictate"];
    const HotkeyConfig d = map["dictate"];
    EXPECT_EQ(GlobalHotkeyManager::duplicateHotkeyKey(d, map, "editSelection"), "dictate");
    EXPECT_EQ(GlobalHotkeyManager::duplicateHotkeyKey(d, map, "dictate"), "nativeSelection");
    EXPECT_EQ(GlobalHotkeyManager::duplicateHotkeyKey({9, control}, map, ""), std::nullopt);
}

TEST_F(GlobalHotkeyManagerTest, ASuspensionUnregistersUntilItEndsThenRegistersOnce) {
    auto manager = makeManager();
    manager->start();
    settle();
    {
        auto outer = manager->suspendRegistrations();
        EXPECT_TRUE(outer.active());
        settle();
        EXPECT_TRUE(hotKeys.registeredChords().empty());
        {
            auto inner = manager->suspendRegistrations();
            // Starting (the popover opening) and changing a shortcut wait for the end.
            manager->start();
            manager->setHotkey("dictate", {2, control});
            settle();
            EXPECT_TRUE(hotKeys.registeredChords().empty());
        }
        settle();
        EXPECT_TRUE(hotKeys.registeredChords().empty());
        auto moved = std::move(outer);
        EXPECT_FALSE(outer.active());
    }
    settle();
    EXPECT_EQ(hotKeys.registeredChords(),
              (std::vector<KeyChord>{kFixChord, kNativeChord, kTranslateChord,
                                     KeyChord{2, KeyModifier::control}}));

    // Stopped while suspended: the end does not start it.
    {
        auto token = manager->suspendRegistrations();
        manager->stop();
    }
    settle();
    EXPECT_TRUE(hotKeys.registeredChords().empty());

    // A token that outlives its manager does nothing.
    auto late = manager->suspendRegistrations();
    manager.reset();
    EXPECT_FALSE(late.active());
}

TEST_F(GlobalHotkeyManagerTest, AFailedWriteIsLoggedByKeyWithoutTheValue) {
    UnwritablePreferences domain;
    auto manager = makeManager(domain);
    EXPECT_EQ(manager->setHotkey("dictate", {2, control}),
              GlobalHotkeyManager::HotkeyUpdateResult::updated());
    EXPECT_EQ(manager->hotkeys.value().at("dictate"), (HotkeyConfig{2, control}));
    ASSERT_EQ(logger.entries().size(), 1U);
    EXPECT_EQ(logger.entries()[0].line, "Murla could not save preference murla.hotkeys");
}

} // namespace
