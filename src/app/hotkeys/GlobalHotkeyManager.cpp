/*
 * Keeps the shortcuts of the four actions, stores them in the preferences and makes the
 * registrations with the hot key port follow them. Starting, stopping, changing a shortcut and
 * suspending only alter the wanted state; pump compares it with what is registered and starts one
 * pass at a time on the blocking executor. The end of a pass calls pump again until both agree. A
 * press is posted to the main thread, where dispatch runs the action's callback. Passes and
 * presses reach the manager through a weak Life, so they do nothing once it is gone.
 */
#include "app/hotkeys/GlobalHotkeyManager.hpp"

#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace murla {

// The way back to the manager for whatever may outlive it. The manager owns it and its destructor
// clears the pointer; holders lock it and check for null before each use.
struct GlobalHotkeyManager::Suspension::Life {
    GlobalHotkeyManager* manager;
};

// Shared by the manager and its passes, so the list of grabs lasts until the last pass has ended.
// The port is held by reference and must outlive that pass.
struct GlobalHotkeyManager::Registrar {
    explicit Registrar(HotKeys& port) : hotKeys(port) {}

    HotKeys& hotKeys;
    // Held for the whole of each pass, so passes on a pool with several threads never overlap.
    std::mutex mutex;
    std::vector<HotKeyId> refs; // under mutex
    // The manager is gone: no pass registers anything any more.
    std::atomic<bool> released{false};

    // Blocking.
    void unregisterAll() {
        // Call with mutex held. The list is emptied as it is taken, so a second call finds nothing
        // to release.
        for (const HotKeyId ref : std::exchange(refs, {})) {
            hotKeys.unregisterHotKey(ref);
        }
    }
};

namespace {

// Ties an action's key in the map and the preferences to the number its presses carry. The table
// of these rows is also the list of known actions for isActionKey.
struct RegistrationRow {
    std::string_view actionKey;
    GlobalHotkeyManager::HotkeyIdentifier id;
};

// Registration order.
constexpr std::array kRegistrationTable{
    RegistrationRow{hotkey_action::editSelection,
                    GlobalHotkeyManager::HotkeyIdentifier::editSelection},
    RegistrationRow{hotkey_action::nativeSelection,
                    GlobalHotkeyManager::HotkeyIdentifier::nativeSelection},
    RegistrationRow{hotkey_action::translateSelection,
                    GlobalHotkeyManager::HotkeyIdentifier::translateSelection},
    RegistrationRow{hotkey_action::dictate, GlobalHotkeyManager::HotkeyIdentifier::dictate},
};

// Keys earlier versions stored; "rewriteSelection" was Native before it had its own name.
constexpr std::string_view kLegacyRewriteSelection = "rewriteSelection";
// These keys are dropped while normalising, after Native has taken over the value of the first one
// where it has none of its own.
constexpr std::array<std::string_view, 3> kRetiredKeys{kLegacyRewriteSelection,
                                                       "editSelectionLocal", "editSelectionCloud"};

// Translate once defaulted to Shift+Command+T; maps made against defaults version 2 or older
// still carry it and move to the current default.
constexpr HotkeyConfig kOldTranslateDefault{17, hotkey_modifier::shift | hotkey_modifier::command};
constexpr std::int64_t kCurrentDefaultsVersion = 3;

// All or nothing: a single entry that cannot be decoded gives up the whole map, so restore never
// applies half of one.
std::optional<HotkeyMap> decodeStoredMap(const Bytes& data) {
    try {
        const OrderedJson document = parseJson(asStringView(data));
        const JsonReader reader(document);
        reader.expectObject();
        HotkeyMap map;
        for (const auto& [key, value] : document.items()) {
            map[key] = JsonReader(value, key).as<HotkeyConfig>();
        }
        return map;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

GlobalHotkeyManager::Suspension::Suspension(Suspension&& other) noexcept
    : life_(std::exchange(other.life_, {})) {}

GlobalHotkeyManager::Suspension&
GlobalHotkeyManager::Suspension::operator=(Suspension&& other) noexcept {
    if (this != &other) {
        // The suspension held so far has to end here; overwriting the handle would leave its count
        // raised for good.
        release();
        life_ = std::exchange(other.life_, {});
    }
    return *this;
}

GlobalHotkeyManager::Suspension::~Suspension() {
    release();
}

bool GlobalHotkeyManager::Suspension::active() const {
    auto life = life_.lock();
    return life && life->manager != nullptr;
}

void GlobalHotkeyManager::Suspension::release() {
    // The handle is emptied before the manager is told, so releasing twice, or releasing and then
    // destroying, lowers the count once.
    auto life = std::exchange(life_, {}).lock();
    if (life && life->manager != nullptr) {
        life->manager->endSuspension();
    }
}

GlobalHotkeyManager::GlobalHotkeyManager(Preferences& defaults, HotKeys& hotKeys, MainThread& main,
                                         Executor& blocking, Logger& logger)
    : hotkeys(GlobalHotkeyManager::defaults()), defaults_(defaults), main_(main),
      blocking_(blocking), logger_(logger),
      life_(std::make_shared<Suspension::Life>(Suspension::Life{this})),
      registrar_(std::make_shared<Registrar>(hotKeys)) {
    // The defaults are already in place, so restore only has to replace them when a readable map
    // is stored. Nothing is registered before start.
    restore();
}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    // Cleared first, so a pass that finishes later or a press already posted finds no manager.
    life_->manager = nullptr;
    // With nothing registered and no pass under way there are no grabs to release.
    if (!registered_ && !busy_) {
        return;
    }
    // No registration outlives the manager: the release waits for a pass still under way (the
    // registrar's lock) and lets every grab go; a pass that has not started yet does nothing.
    registrar_->released = true;
    spawn(blocking_, releaseRegistrations(registrar_));
}

// A task of the blocking executor itself (not a hop from the main thread, which may have stopped
// running work by now).
Task<void> GlobalHotkeyManager::releaseRegistrations(std::shared_ptr<Registrar> registrar) {
    std::lock_guard lock(registrar->mutex);
    registrar->unregisterAll();
    co_return;
}

const HotkeyMap& GlobalHotkeyManager::defaults() {
    using namespace hotkey_modifier;
    // Built on the first call and kept, so the returned reference stays valid.
    static const HotkeyMap map{
        {std::string(hotkey_action::editSelection), {14, shift | command}},
        {std::string(hotkey_action::nativeSelection), {15, shift | command}},
        {std::string(hotkey_action::translateSelection), {17, option | shift | command}},
        {std::string(hotkey_action::dictate), {2, shift | command}},
    };
    return map;
}

bool GlobalHotkeyManager::isActionKey(std::string_view key) {
    return std::ranges::any_of(kRegistrationTable,
                               [&](const RegistrationRow& row) { return row.actionKey == key; });
}

// Fills in and filters a stored map. The result starts from the defaults, so each of the four
// actions has a shortcut whatever was stored. A map with only "rewriteSelection" gives Native that
// chord and leaves the other three at their defaults.
HotkeyMap GlobalHotkeyManager::normalizedPersistedHotkeys(const HotkeyMap& stored) {
    HotkeyMap map = stored;
    // A Native entry of its own wins over the older key.
    if (!map.empty() && !map.contains(hotkey_action::nativeSelection)) {
        if (auto legacy = map.find(kLegacyRewriteSelection); legacy != map.end()) {
            map[std::string(hotkey_action::nativeSelection)] = legacy->second;
        }
    }
    HotkeyMap result = defaults();
    for (const auto& [key, config] : map) {
        const bool retired = std::ranges::find(kRetiredKeys, key) != kRetiredKeys.end();
        if (!retired && isActionKey(key)) {
            result[key] = config;
        }
    }
    return result;
}

void GlobalHotkeyManager::persist(Preferences& defaults, const HotkeyMap& map) {
    std::string encoded;
    try {
        OrderedJson document = OrderedJson::object();
        for (const auto& [key, config] : map) {
            document[key] = toJson(config);
        }
        encoded = encodeJson(document);
    } catch (const EncodingError&) {
        // A map that cannot be encoded leaves the stored one untouched. A failure to store is
        // thrown on to the caller instead.
        return;
    }
    defaults.set(kHotkeysPreferenceKey, toBytes(encoded));
}

std::optional<std::string> GlobalHotkeyManager::duplicateHotkeyKey(const HotkeyConfig& config,
                                                                   const HotkeyMap& map,
                                                                   std::string_view excluding) {
    // The map is ordered by key, so the first match is the first in text order.
    for (const auto& [key, existing] : map) {
        // The action being changed is left out, so giving it the shortcut it already has is no
        // clash.
        if (key != excluding && existing == config) {
            return key;
        }
    }
    return std::nullopt;
}

// The numbers are read again by describeHotkeyRegistration, which takes 1 for a chord held by
// another client, so both have to change together.
std::int32_t GlobalHotkeyManager::registrationStatus(const HotKeyError& error) {
    switch (error.errorCase()) {
    case HotKeyError::Case::conflict:
        return 1;
    case HotKeyError::Case::invalidChord:
        return 2;
    case HotKeyError::Case::unavailable:
        return 3;
    }
    return 3;
}

void GlobalHotkeyManager::restore() {
    const auto data = defaults_.data(kHotkeysPreferenceKey);
    if (!data) {
        // Without a stored map the defaults stay in use and nothing is written.
        return;
    }
    auto decoded = decodeStoredMap(*data);
    if (!decoded) {
        // Left stored as it is: the next change overwrites it.
        return;
    }
    HotkeyMap map = normalizedPersistedHotkeys(*decoded);
    const std::int64_t version = defaults_.integer(kHotkeysDefaultsVersionKey);
    const std::string translate(hotkey_action::translateSelection);
    // At version 2 the old Translate chord moves to the default; at version 3 the same chord is
    // kept as the user's choice. Normalising has already put the key in the map, so the lookup
    // adds no entry.
    if (version <= 2 && map[translate] == kOldTranslateDefault) {
        map[translate] = defaults().at(translate);
    }
    save(map);
    // Recorded so that a Translate shortcut the user later sets to the old default is not
    // taken for an unmigrated one at the next start.
    try {
        defaults_.set(kHotkeysDefaultsVersionKey, kCurrentDefaultsVersion);
    } catch (const PreferencesError&) {
        logger_.error(LogCategory::lifecycle,
                      "Murla could not save preference " + std::string(kHotkeysDefaultsVersionKey));
    }
    hotkeys.set(std::move(map));
}

void GlobalHotkeyManager::save() {
    save(hotkeys.value());
}

void GlobalHotkeyManager::save(const HotkeyMap& map) {
    try {
        persist(defaults_, map);
    } catch (const PreferencesError&) {
        // A failure is logged and goes no further: the map in memory stays in use for this run.
        logger_.error(LogCategory::lifecycle,
                      "Murla could not save preference " + std::string(kHotkeysPreferenceKey));
    }
}

void GlobalHotkeyManager::start() {
    if (wantsStarted_) {
        return;
    }
    wantsStarted_ = true;
    pump();
}

void GlobalHotkeyManager::stop() {
    wantsStarted_ = false;
    // A later start registers afresh, as after every stop.
    ++round_;
    pump();
}

void GlobalHotkeyManager::reregister() {
    // The callbacks are members of their own: stopping leaves them in place.
    stop();
    // Leaves the manager wanted as started, whatever it was before the call.
    start();
}

// True when no pass is under way and the grabs match the wanted state, including the round they
// were made for.
bool GlobalHotkeyManager::isSettled() const {
    if (busy_) {
        return false;
    }
    return isStarted() ? registered_ && registeredRound_ == round_ : !registered_;
}

void GlobalHotkeyManager::pump() {
    // A pass is never interrupted. Its end calls pump again, which then sees the latest state, so
    // several changes made meanwhile need no pass each.
    if (busy_) {
        return;
    }
    const bool wanted = isStarted();
    // Outdated grabs go before new ones are made. If round 4 is registered and round 5 wanted,
    // this pass releases the old grabs, and the pump at its end registers round 5.
    if (registered_ && (!wanted || registeredRound_ != round_)) {
        busy_ = true;
        spawn(main_, unregisterRound(life_, registrar_, blocking_));
        return;
    }
    if (!registered_ && wanted) {
        std::vector<PendingRegistration> rows;
        for (const auto& row : kRegistrationTable) {
            auto entry = hotkeys.value().find(row.actionKey);
            // An action without an entry in the map gets no grab.
            if (entry == hotkeys.value().end()) {
                continue;
            }
            const auto id = static_cast<std::uint32_t>(row.id);
            // The port is handed this callback, so it holds the manager only weakly and carries
            // the id by value.
            auto pressed = [life = std::weak_ptr<Suspension::Life>(life_), id] {
                if (auto alive = life.lock(); alive && alive->manager != nullptr) {
                    alive->manager->handleHotkeyEvent(id);
                }
            };
            rows.push_back(PendingRegistration{std::string(row.actionKey), id,
                                               entry->second.keyChord(), std::move(pressed)});
        }
        // Set before the task is spawned, so a pump that comes before the task has begun does not
        // start a second pass.
        busy_ = true;
        // The rows and the round are fixed here. A change made during the pass raises round_, and
        // the pump after the pass notices the difference.
        spawn(main_, registerRound(life_, registrar_, blocking_, std::move(rows), round_));
    }
}

Task<void> GlobalHotkeyManager::registerRound(std::weak_ptr<Suspension::Life> life,
                                              std::shared_ptr<Registrar> registrar,
                                              Executor& blocking,
                                              std::vector<PendingRegistration> rows,
                                              std::uint64_t round) {
    // The references point to parameters kept in the coroutine's frame, which lives until the
    // awaited work is done.
    auto work = [&registrar, &rows] {
        RegistrationOutcome outcome;
        std::lock_guard lock(registrar->mutex);
        // Checked under the mutex. If the final release has already run, nothing is registered
        // after it; if this pass came first, the release waits and then frees what it made.
        if (registrar->released) {
            return outcome;
        }
        for (auto& row : rows) {
            try {
                const HotKeyId ref =
                    registrar->hotKeys.registerHotKey(row.chord, std::move(row.pressed), {});
                // Kept in both places: the registrar's list is the one released from, even without
                // a manager, and the outcome carries the ids back to the manager.
                registrar->refs.push_back(ref);
                outcome.refs.push_back(ref);
                outcome.registered.insert(row.actionKey);
            } catch (const HotKeyError& error) {
                // A chord that fails is noted and the loop goes on, so the other actions still get
                // theirs.
                const std::int32_t status = registrationStatus(error);
                outcome.failures[row.actionKey] = status;
                outcome.failedIds.emplace_back(row.id, status);
            }
        }
        return outcome;
    };
    RegistrationOutcome outcome = co_await runBlocking(blocking, work);
    if (auto alive = life.lock(); alive && alive->manager != nullptr) {
        alive->manager->finishRegistering(std::move(outcome), round);
    }
}

Task<void> GlobalHotkeyManager::unregisterRound(std::weak_ptr<Suspension::Life> life,
                                                std::shared_ptr<Registrar> registrar,
                                                Executor& blocking) {
    auto work = [&registrar] {
        std::lock_guard lock(registrar->mutex);
        registrar->unregisterAll();
    };
    co_await runBlocking(blocking, work);
    if (auto alive = life.lock(); alive && alive->manager != nullptr) {
        alive->manager->finishUnregistering();
    }
}

void GlobalHotkeyManager::finishRegistering(RegistrationOutcome outcome, std::uint64_t round) {
    busy_ = false;
    // Set even if every row failed. It says that the pass for this round is done; otherwise pump
    // would try the same chords again without end.
    registered_ = true;
    // The round the pass began with, not the current one, so a change made meanwhile still shows
    // as a difference.
    registeredRound_ = round;
    hotkeyRefs_ = std::move(outcome.refs);
    for (const auto& [id, status] : outcome.failedIds) {
        logger_.error(LogCategory::lifecycle, "Murla hotkey registration failed for id " +
                                                  std::to_string(id) +
                                                  ", status=" + std::to_string(status));
    }
    registeredHotkeyKeys.set(std::move(outcome.registered));
    registrationFailures.set(std::move(outcome.failures));
    pump();
}

void GlobalHotkeyManager::finishUnregistering() {
    busy_ = false;
    registered_ = false;
    hotkeyRefs_.clear();
    pump();
}

GlobalHotkeyManager::HotkeyUpdateResult GlobalHotkeyManager::setHotkey(std::string_view key,
                                                                       HotkeyConfig config) {
    // Both checks come before any change, so a refused shortcut leaves the map, the preferences
    // and the registrations as they were.
    if (!isActionKey(key) || !config.isValidGlobalShortcut()) {
        return HotkeyUpdateResult::invalidShortcut();
    }
    if (auto clash = duplicateHotkeyKey(config, hotkeys.value(), key)) {
        return HotkeyUpdateResult::duplicate(std::move(*clash));
    }
    HotkeyMap map = hotkeys.value();
    map[std::string(key)] = config;
    // The new map is set before save and reregister, as both read it from hotkeys.
    hotkeys.set(std::move(map));
    save();
    reregister();
    return HotkeyUpdateResult::updated();
}

void GlobalHotkeyManager::resetHotkeyToDefault(std::string_view key) {
    // An unknown key has no default, and at() would throw for it below.
    if (!isActionKey(key)) {
        return;
    }
    HotkeyMap map = hotkeys.value();
    map[std::string(key)] = defaults().at(std::string(key));
    hotkeys.set(std::move(map));
    save();
    reregister();
}

void GlobalHotkeyManager::resetAllHotkeysToDefaults() {
    hotkeys.set(defaults());
    save();
    try {
        // Marks the stored map as made against the current defaults, so restore does not move a
        // Translate shortcut chosen later.
        defaults_.set(kHotkeysDefaultsVersionKey, kCurrentDefaultsVersion);
    } catch (const PreferencesError&) {
        logger_.error(LogCategory::lifecycle,
                      "Murla could not save preference " + std::string(kHotkeysDefaultsVersionKey));
    }
    reregister();
}

GlobalHotkeyManager::Suspension GlobalHotkeyManager::suspendRegistrations() {
    // Only the first of several overlapping suspensions releases the grabs. With two handles the
    // count is 2; letting one go leaves 1 and changes nothing, and the second brings it to 0 and
    // registers again.
    if (suspensions_++ == 0) {
        // The end of the suspension registers afresh.
        ++round_;
        pump();
    }
    return Suspension(life_);
}

void GlobalHotkeyManager::endSuspension() {
    if (--suspensions_ == 0) {
        // If the releasing pass is still under way this returns at once, and the pump at the end
        // of that pass registers again.
        pump();
    }
}

void GlobalHotkeyManager::handleHotkeyEvent(std::uint32_t id) {
    // Posted instead of run here, so the action's callback runs on the main thread whatever thread
    // the port calls from.
    main_.post([life = std::weak_ptr<Suspension::Life>(life_), id] {
        if (auto alive = life.lock(); alive && alive->manager != nullptr) {
            alive->manager->dispatch(id);
        }
    });
}

bool GlobalHotkeyManager::handleChordWhileKeyboardHeld(const KeyChord& chord) {
    // registeredHotkeyKeys keeps its last value after the grabs are released, so it is trusted
    // only while registered_ is set.
    if (!registered_ || !isStarted()) {
        return false;
    }
    const HotkeyMap& map = hotkeys.value();
    for (const RegistrationRow& row : kRegistrationTable) {
        const auto config = map.find(row.actionKey);
        // An action whose registration failed is passed over, so its chord does nothing here
        // either. A match takes the same path as a press from the port.
        if (config != map.end() && config->second.keyChord() == chord &&
            registeredHotkeyKeys.value().contains(std::string(row.actionKey))) {
            handleHotkeyEvent(static_cast<std::uint32_t>(row.id));
            return true;
        }
    }
    return false;
}

void GlobalHotkeyManager::dispatch(std::uint32_t id) {
    const std::function<void()>* callback = nullptr;
    switch (id) {
    case static_cast<std::uint32_t>(HotkeyIdentifier::editSelection):
        callback = &onEditSelection;
        break;
    case static_cast<std::uint32_t>(HotkeyIdentifier::dictate):
        callback = &onDictate;
        break;
    case static_cast<std::uint32_t>(HotkeyIdentifier::nativeSelection):
        callback = &onNativeSelection;
        break;
    case static_cast<std::uint32_t>(HotkeyIdentifier::translateSelection):
        callback = &onTranslateSelection;
        break;
    default:
        return;
    }
    // An action without a callback ignores its press.
    if (*callback) {
        // Copied: the callback may replace itself.
        auto run = *callback;
        run();
    }
}

std::string describeHotkeyRegistration(const std::set<std::string>& registered,
                                       const std::map<std::string, std::int32_t>& failures) {
    // Status 1 counts as taken and the other statuses as unavailable. Two registered keys with
    // failures of status 1 and 3 give "2 registered, 1 taken by another client, 1 unavailable"; a
    // count of zero is left out except for the registered ones.
    const auto taken = std::count_if(failures.begin(), failures.end(),
                                     [](const auto& failure) { return failure.second == 1; });
    const auto unavailable = static_cast<std::ptrdiff_t>(failures.size()) - taken;
    std::string summary = std::to_string(registered.size()) + " registered";
    if (taken > 0) {
        summary += ", " + std::to_string(taken) + " taken by another client";
    }
    if (unavailable > 0) {
        summary += ", " + std::to_string(unavailable) + " unavailable";
    }
    return summary;
}

} // namespace murla
