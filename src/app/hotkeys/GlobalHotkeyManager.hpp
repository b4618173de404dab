#pragma once

// The four system-wide shortcuts: Fix, Native and Translate act on the selected text, Dictate
// starts or stops a dictation.
//
// The manager keeps each action's shortcut in the standard preferences ("murla.hotkeys", a JSON
// map of action key to {"keyCode", "modifiers"}, migrated from older maps when read), registers
// them with the desktop, and calls one callback per action on a later turn of the main thread
// when a shortcut is pressed. A shortcut another application holds simply stays unavailable: its
// status is kept in `registrationFailures` and logged, and the other actions still work.
//
// Main thread only. Registration happens in start(), never in the constructor; a press that
// arrives after the manager is gone is dropped. Registering and unregistering wait for the
// desktop (an X round trip each), so they run on the blocking executor, one after the other, and
// their results are published on the main thread when they come back; start(), stop() and the
// changes return at once. Requests made meanwhile are folded together: only the latest wish
// (registered with the current map, or not registered) is carried out.

#include "app/hotkeys/HotkeyConfig.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "platform/HotKeys.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The action keys: the vocabulary of the stored map and of the settings' shortcut rows.
namespace hotkey_action {
inline constexpr std::string_view editSelection = "editSelection";           // Fix
inline constexpr std::string_view nativeSelection = "nativeSelection";       // Native
inline constexpr std::string_view translateSelection = "translateSelection"; // Translate
inline constexpr std::string_view dictate = "dictate";
} // namespace hotkey_action

inline constexpr std::string_view kHotkeysPreferenceKey = "murla.hotkeys";
inline constexpr std::string_view kHotkeysDefaultsVersionKey = "murla.hotkeys.defaultsVersion";

using HotkeyMap = std::map<std::string, HotkeyConfig, std::less<>>;

class GlobalHotkeyManager {
public:
    // The id each action's registration carries; a press is dispatched by it.
    enum class HotkeyIdentifier : std::uint32_t {
        editSelection = 1,
        dictate = 2,
        nativeSelection = 3,
        translateSelection = 4,
    };

    struct HotkeyUpdateResult {
        enum class Kind { updated, invalidShortcut, duplicate };
        Kind kind = Kind::updated;
        std::string duplicateActionKey; // the action already using the shortcut, for duplicate

        static HotkeyUpdateResult updated() { return {Kind::updated, {}}; }
        static HotkeyUpdateResult invalidShortcut() { return {Kind::invalidShortcut, {}}; }
        static HotkeyUpdateResult duplicate(std::string actionKey) {
            return {Kind::duplicate, std::move(actionKey)};
        }
        bool operator==(const HotkeyUpdateResult&) const = default;
    };

    // Holds every registration off until it is destroyed; the shortcut recorder keeps one while
    // it listens, so the chord being recorded reaches it instead of starting an action.
    class Suspension {
    public:
        Suspension() = default;
        Suspension(Suspension&& other) noexcept;
        Suspension& operator=(Suspension&& other) noexcept;
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;
        ~Suspension();

        bool active() const;

    private:
        friend class GlobalHotkeyManager;
        struct Life;
        explicit Suspension(std::weak_ptr<Life> life) : life_(std::move(life)) {}
        void release();

        std::weak_ptr<Life> life_;
    };

    // Restores (and migrates) the stored map; registers nothing. `defaults` is the standard
    // preferences domain. Everything passed in must outlive the manager; `hotKeys` must also
    // outlive the work the manager leaves on `blocking` when it is destroyed (it releases its
    // registrations there).
    GlobalHotkeyManager(Preferences& defaults, HotKeys& hotKeys, MainThread& main,
                        Executor& blocking, Logger& logger);
    ~GlobalHotkeyManager();
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    // The effective shortcuts; always holds the four action keys.
    Published<HotkeyMap> hotkeys;
    // The actions whose registration succeeded, and those that failed with their status
    // (1 the chord is held elsewhere, 2 it cannot be made on this keyboard, 3 no desktop to
    // register with), as of the latest registration that came back.
    Published<std::set<std::string>> registeredHotkeyKeys;
    Published<std::map<std::string, std::int32_t>> registrationFailures;

    std::function<void()> onEditSelection;
    std::function<void()> onNativeSelection;
    std::function<void()> onTranslateSelection;
    std::function<void()> onDictate;

    // Registers every action; does nothing while started. While a suspension is held the
    // registration waits for its end.
    void start();
    // Unregisters everything. The two published results keep their values until the next start.
    void stop();
    // stop() then start(), keeping the callbacks.
    void reregister();
    // Started and not suspended: the registrations are wanted (they may still be on their way).
    bool isStarted() const { return wantsStarted_ && suspensions_ == 0; }
    // No registration work is under way and what is registered is what was last asked for.
    bool isSettled() const;

    HotkeyUpdateResult setHotkey(std::string_view key, HotkeyConfig config);
    void resetHotkeyToDefault(std::string_view key);
    void resetAllHotkeysToDefaults();

    [[nodiscard]] Suspension suspendRegistrations();

    // A press of the shortcut registered under `id`: the action's callback runs on a later turn
    // of the main thread. Ids other than the four call nothing.
    void handleHotkeyEvent(std::uint32_t id);
    // A chord pressed while one of our own popups (the popover, a menu) holds the whole keyboard,
    // where the desktop's grab never sees it. When it is the shortcut of an action registered now
    // (started, not suspended), that action runs as a press of its shortcut would, and the answer
    // is true.
    bool handleChordWhileKeyboardHeld(const KeyChord& chord);

    // The desktop's handles of the current registrations, in registration order, as of the latest
    // registration work that came back.
    const std::vector<HotKeyId>& hotkeyRefs() const { return hotkeyRefs_; }

    static const HotkeyMap& defaults();
    static bool isActionKey(std::string_view key);
    // Folds the keys of older versions into today's four and fills in the defaults.
    static HotkeyMap normalizedPersistedHotkeys(const HotkeyMap& stored);
    // Writes the map under "murla.hotkeys". Throws PreferencesError when the domain cannot be
    // written.
    static void persist(Preferences& defaults, const HotkeyMap& map);
    // The first (in text order) action other than `excluding` whose shortcut equals `config`.
    static std::optional<std::string> duplicateHotkeyKey(const HotkeyConfig& config,
                                                         const HotkeyMap& map,
                                                         std::string_view excluding);
    // The stored status of a registration error.
    static std::int32_t registrationStatus(const HotKeyError& error);

private:
    // What one registration pass did, handed back to the main thread.
    struct RegistrationOutcome {
        std::vector<HotKeyId> refs;
        std::set<std::string> registered;
        std::map<std::string, std::int32_t> failures;
        std::vector<std::pair<std::uint32_t, std::int32_t>> failedIds; // id, status; for the log
    };
    struct PendingRegistration {
        std::string actionKey;
        std::uint32_t id = 0;
        KeyChord chord;
        HotKeys::Handler pressed;
    };
    // The registrations as the blocking side knows them; shared with the work in flight.
    struct Registrar;

    static Task<void> registerRound(std::weak_ptr<Suspension::Life> life,
                                    std::shared_ptr<Registrar> registrar, Executor& blocking,
                                    std::vector<PendingRegistration> rows, std::uint64_t round);
    static Task<void> unregisterRound(std::weak_ptr<Suspension::Life> life,
                                      std::shared_ptr<Registrar> registrar, Executor& blocking);
    static Task<void> releaseRegistrations(std::shared_ptr<Registrar> registrar);

    void restore();
    void save();
    void save(const HotkeyMap& map);
    // Starts the next piece of registration work when none runs and the wish differs from what
    // is registered.
    void pump();
    void finishRegistering(RegistrationOutcome outcome, std::uint64_t round);
    void finishUnregistering();
    void dispatch(std::uint32_t id);
    void endSuspension();

    Preferences& defaults_;
    MainThread& main_;
    Executor& blocking_;
    Logger& logger_;
    std::shared_ptr<Suspension::Life> life_;
    std::shared_ptr<Registrar> registrar_;
    std::vector<HotKeyId> hotkeyRefs_;
    bool wantsStarted_ = false;
    int suspensions_ = 0;
    // Work on the blocking executor is under way.
    bool busy_ = false;
    // Registrations are in place (possibly all failed), made in round registeredRound_.
    bool registered_ = false;
    // Moves on with every stop and every change of the map: registrations of an older round are
    // replaced.
    std::uint64_t round_ = 0;
    std::uint64_t registeredRound_ = 0;
};

// A registration in a few words, for the start-up line: "4 registered", or with what failed after
// it ("0 registered, 4 taken by another client", "3 registered, 1 unavailable").
std::string describeHotkeyRegistration(const std::set<std::string>& registered,
                                       const std::map<std::string, std::int32_t>& failures);

} // namespace murla
