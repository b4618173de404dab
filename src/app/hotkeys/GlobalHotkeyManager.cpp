#include "app/hotkeys/GlobalHotkeyManager.hpp"

#include "base/Bytes.hpp"
#include "base/Json.hpp"

#include <algorithm>
#include <array>

namespace murla {

struct GlobalHotkeyManager::Suspension::Life {
    GlobalHotkeyManager* manager;
};

namespace {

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
constexpr std::array<std::string_view, 3> kRetiredKeys{
    kLegacyRewriteSelection, "editSelectionLocal", "editSelectionCloud"};

// Translate once defaulted to Shift+Command+T; maps made against defaults version 2 or older
// still carry it and move to the current default.
constexpr HotkeyConfig kOldTranslateDefault{17, hotkey_modifier::shift | hotkey_modifier::command};
constexpr std::int64_t kCurrentDefaultsVersion = 3;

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
    auto life = std::exchange(life_, {}).lock();
    if (life && life->manager != nullptr) {
        life->manager->endSuspension();
    }
}

GlobalHotkeyManager::GlobalHotkeyManager(Preferences& defaults, HotKeys& hotKeys, MainThread& main,
                                         Logger& logger)
    : hotkeys(GlobalHotkeyManager::defaults()), defaults_(defaults), hotKeys_(hotKeys),
      main_(main), logger_(logger), life_(std::make_shared<Suspension::Life>(Suspension::Life{this})) {
    restore();
}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    life_->manager = nullptr;
    unregisterAll();
}

const HotkeyMap& GlobalHotkeyManager::defaults() {
    using namespace hotkey_modifier;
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

HotkeyMap GlobalHotkeyManager::normalizedPersistedHotkeys(const HotkeyMap& stored) {
    HotkeyMap map = stored;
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
        return;
    }
    defaults.set(kHotkeysPreferenceKey, toBytes(encoded));
}

std::optional<std::string> GlobalHotkeyManager::duplicateHotkeyKey(const HotkeyConfig& config,
                                                                   const HotkeyMap& map,
                                                                   std::string_view excluding) {
    // The map is ordered by key, so the first match is the first in text order.
    for (const auto& [key, existing] : map) {
        if (key != excluding && existing == config) {
            return key;
        }
    }
    return std::nullopt;
}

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
        logger_.error(LogCategory::lifecycle,
                      "Murla could not save preference " + std::string(kHotkeysPreferenceKey));
    }
}

void GlobalHotkeyManager::start() {
    wantsStarted_ = true;
    if (started_ || suspensions_ > 0) {
        return;
    }
    registerAll();
}

void GlobalHotkeyManager::stop() {
    wantsStarted_ = false;
    unregisterAll();
}

void GlobalHotkeyManager::reregister() {
    // The callbacks are members of their own: stopping leaves them in place.
    stop();
    start();
}

void GlobalHotkeyManager::registerAll() {
    started_ = true;
    std::set<std::string> registered;
    std::map<std::string, std::int32_t> failures;
    for (const auto& row : kRegistrationTable) {
        auto entry = hotkeys.value().find(row.actionKey);
        if (entry == hotkeys.value().end()) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(row.id);
        auto pressed = [life = std::weak_ptr<Suspension::Life>(life_), id] {
            if (auto alive = life.lock(); alive && alive->manager != nullptr) {
                alive->manager->handleHotkeyEvent(id);
            }
        };
        try {
            hotkeyRefs_.push_back(hotKeys_.registerHotKey(entry->second.keyChord(), pressed, {}));
            registered.insert(std::string(row.actionKey));
        } catch (const HotKeyError& error) {
            const std::int32_t status = registrationStatus(error);
            failures[std::string(row.actionKey)] = status;
            logger_.error(LogCategory::lifecycle, "Murla hotkey registration failed for id " +
                                                      std::to_string(id) +
                                                      ", status=" + std::to_string(status));
        }
    }
    registeredHotkeyKeys.set(std::move(registered));
    registrationFailures.set(std::move(failures));
}

void GlobalHotkeyManager::unregisterAll() {
    for (const HotKeyId ref : std::exchange(hotkeyRefs_, {})) {
        hotKeys_.unregisterHotKey(ref);
    }
    started_ = false;
}

GlobalHotkeyManager::HotkeyUpdateResult GlobalHotkeyManager::setHotkey(std::string_view key,
                                                                       HotkeyConfig config) {
    if (!isActionKey(key) || !config.isValidGlobalShortcut()) {
        return HotkeyUpdateResult::invalidShortcut();
    }
    if (auto clash = duplicateHotkeyKey(config, hotkeys.value(), key)) {
        return HotkeyUpdateResult::duplicate(std::move(*clash));
    }
    HotkeyMap map = hotkeys.value();
    map[std::string(key)] = config;
    hotkeys.set(std::move(map));
    save();
    reregister();
    return HotkeyUpdateResult::updated();
}

void GlobalHotkeyManager::resetHotkeyToDefault(std::string_view key) {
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
        defaults_.set(kHotkeysDefaultsVersionKey, kCurrentDefaultsVersion);
    } catch (const PreferencesError&) {
        logger_.error(LogCategory::lifecycle,
                      "Murla could not save preference " + std::string(kHotkeysDefaultsVersionKey));
    }
    reregister();
}

GlobalHotkeyManager::Suspension GlobalHotkeyManager::suspendRegistrations() {
    if (suspensions_++ == 0) {
        unregisterAll();
    }
    return Suspension(life_);
}

void GlobalHotkeyManager::endSuspension() {
    if (--suspensions_ == 0 && wantsStarted_) {
        registerAll();
    }
}

void GlobalHotkeyManager::handleHotkeyEvent(std::uint32_t id) {
    main_.post([life = std::weak_ptr<Suspension::Life>(life_), id] {
        if (auto alive = life.lock(); alive && alive->manager != nullptr) {
            alive->manager->dispatch(id);
        }
    });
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
    if (*callback) {
        // Copied: the callback may replace itself.
        auto run = *callback;
        run();
    }
}

} // namespace murla
