// The per-application and per-language style overrides as the stored preferences keep them:
// restored at start (normalised, a list that does not decode dropped), and saved on every change.

#include "app/state/PersistedPreferences.hpp"

#include "base/Collation.hpp"
#include "base/Json.hpp"

#include <algorithm>
#include <set>

namespace murla {

namespace {

// Carries the style overrides between the published state properties and the key-value store.
// Restoring decodes the stored JSON, normalises it and publishes the result; afterwards the
// observers write each change back. Loading and saving use the same normalisers, so memory and
// store agree on one form: unique, non-empty keys in name order. The member flag
// isLoadingStyleOverrideRouting_ is set for the length of a restore, and the save methods return
// at once while it is set.
constexpr std::string_view kPerAppDefaultsKey = "murla.style.perAppDefaults";
constexpr std::string_view kLanguageOverridesKey = "murla.style.languageOverrides";
constexpr std::string_view kLanguageOverrideModeKey = "murla.style.languageOverrideMode";
constexpr std::string_view kSelectedLanguageCodeKey = "murla.style.selectedLanguageCode";
constexpr std::size_t kPerAppStyleDefaultLimit = 40;

// An absent value throws the same error type as a malformed one, so the caller needs one handler
// for both. An element whose conversion throws abandons the whole list; no partial list is
// returned.
template <class Entry> std::vector<Entry> decodeList(const std::optional<Bytes>& data) {
    if (!data) {
        throw DecodingError("", "missing");
    }
    const OrderedJson document = parseJson(asStringView(*data));
    std::vector<Entry> entries;
    for (const auto& element : JsonReader(document).asArray()) {
        entries.push_back(element.as<Entry>());
    }
    return entries;
}

template <class Entry> std::string encodeList(const std::vector<Entry>& entries) {
    OrderedJson array = OrderedJson::array();
    for (const auto& entry : entries) {
        array.push_back(toJson(entry));
    }
    return encodeJson(array);
}

// First entry per key wins, then a stable sort by name as the user's locale sorts, ignoring case.
template <class Entry, class Rebuild, class KeyOf, class NameOf>
std::vector<Entry> normalizedEntries(const std::vector<Entry>& entries, Rebuild rebuild,
                                     KeyOf keyOf, NameOf nameOf, std::size_t limit) {
    std::vector<Entry> kept;
    std::set<std::string> keys;
    for (const auto& given : entries) {
        // The limit counts entries kept, not entries read, and applies before the sort. With a
        // limit of 40 and 45 entries, 3 of the first 43 being duplicates, the loop stops after 43
        // and drops the last 2, whatever their names.
        if (kept.size() == limit) {
            break;
        }
        // The key is taken from the rebuilt entry, so whatever the constructor does to an id
        // already counts when duplicates are compared.
        Entry entry = rebuild(given);
        const std::string key = keyOf(entry);
        if (key.empty() || !keys.insert(key).second) {
            continue;
        }
        kept.push_back(std::move(entry));
    }
    const TextCollator collator;
    // Stability matters beyond looks: entries with equal names keep their order, so normalising a
    // normalised list gives the same list. saveNormalizedList needs that to come to an end.
    std::stable_sort(kept.begin(), kept.end(), [&](const Entry& a, const Entry& b) {
        return collator.less(nameOf(a), nameOf(b));
    });
    return kept;
}

} // namespace

namespace {

// First entry per bundle id (per language code), at most 40 per-application entries, sorted
// stably by name as the user's locale sorts, ignoring case.
std::vector<PerAppStyleDefaultDocument>
normalizedPerAppStyleDefaults(const std::vector<PerAppStyleDefaultDocument>& entries) {
    return normalizedEntries(
        entries,
        [](const PerAppStyleDefaultDocument& entry) {
            return PerAppStyleDefaultDocument(entry.bundleID, entry.appName, entry.presetName,
                                              entry.profileDocument);
        },
        [](const PerAppStyleDefaultDocument& entry) { return entry.bundleID.str(); },
        [](const PerAppStyleDefaultDocument& entry) { return entry.appName.view(); },
        kPerAppStyleDefaultLimit);
}

std::vector<LanguageStyleOverrideDocument>
normalizedLanguageStyleOverrides(const std::vector<LanguageStyleOverrideDocument>& entries) {
    // The input's own size as the limit means no cap, since no more entries than that can be kept.
    return normalizedEntries(
        entries,
        [](const LanguageStyleOverrideDocument& entry) {
            return LanguageStyleOverrideDocument(entry.languageCode, entry.languageName,
                                                 entry.profileDocument);
        },
        [](const LanguageStyleOverrideDocument& entry) { return entry.languageCode.str(); },
        [](const LanguageStyleOverrideDocument& entry) { return entry.languageName.view(); },
        entries.size());
}

} // namespace

void PersistedPreferences::observeStyleOverrideRouting() {
    // The subscriptions are members, so no observer outlives the object.
    styleRoutingObservers_.push_back(
        ports_.perAppStyleDefaults.observe([this](const auto&) { savePerAppStyleDefaults(); }));
    styleRoutingObservers_.push_back(ports_.languageStyleOverrides.observe(
        [this](const auto&) { saveLanguageStyleOverrides(); }));
    // Mode and selected code share one save method, which writes both whichever of them changed.
    styleRoutingObservers_.push_back(ports_.styleLanguageOverrideMode.observe(
        [this](const auto&) { saveStyleLanguageOverrideSelection(); }));
    styleRoutingObservers_.push_back(ports_.selectedStyleLanguageCode.observe(
        [this](const auto&) { saveStyleLanguageOverrideSelection(); }));
}

namespace {

// Re-assigns the normalised list when it differs (its observer then saves that), else saves it.
template <class Entry, class Normalize>
void saveNormalizedList(Published<std::vector<Entry>>& property, Normalize normalize,
                        Preferences& defaults, std::string_view key) {
    std::vector<Entry> normalized = normalize(property.value());
    // Setting the property makes its observer call the save again. For B, A, A the first pass
    // publishes A, B and returns; the second finds nothing to change and stores. A normaliser
    // whose output changed on a second run would keep this going without end.
    if (normalized != property.value()) {
        property.set(std::move(normalized));
        return;
    }
    // An empty list is stored as an absent key. On restore the missing value throws in decodeList,
    // and the handler there publishes an empty list again.
    if (normalized.empty()) {
        defaults.remove(key);
        return;
    }
    try {
        defaults.set(key, toBytes(encodeList(normalized)));
    } catch (const EncodingError&) {
        // The stored list stays as it was.
    }
}

} // namespace

void PersistedPreferences::savePerAppStyleDefaults() {
    // What a restore publishes came from the store, so it is not written back. A list that
    // normalising changed on load therefore reaches the store with the next change only.
    if (isLoadingStyleOverrideRouting_) {
        return;
    }
    saveNormalizedList(ports_.perAppStyleDefaults, &normalizedPerAppStyleDefaults,
                       ports_.styleOverrideDefaults, kPerAppDefaultsKey);
}

void PersistedPreferences::saveLanguageStyleOverrides() {
    if (isLoadingStyleOverrideRouting_) {
        return;
    }
    saveNormalizedList(ports_.languageStyleOverrides, &normalizedLanguageStyleOverrides,
                       ports_.styleOverrideDefaults, kLanguageOverridesKey);
}

void PersistedPreferences::saveStyleLanguageOverrideSelection() {
    // The restore publishes the code before the mode. Without this check, the code's observer
    // would write the mode property's old value over the stored mode before that had been read.
    if (isLoadingStyleOverrideRouting_) {
        return;
    }
    ports_.styleOverrideDefaults.set(
        kLanguageOverrideModeKey, std::string(rawValue(ports_.styleLanguageOverrideMode.value())));
    ports_.styleOverrideDefaults.set(kSelectedLanguageCodeKey,
                                     ports_.selectedStyleLanguageCode.value());
}

void PersistedPreferences::restoreStyleOverrideRouting() {
    isLoadingStyleOverrideRouting_ = true;

    // Each list has its own try block, so one that cannot be decoded leaves the other intact.
    // Removing the key keeps the unreadable data from being tried again at the next start.
    try {
        ports_.perAppStyleDefaults.set(
            normalizedPerAppStyleDefaults(decodeList<PerAppStyleDefaultDocument>(
                ports_.styleOverrideDefaults.data(kPerAppDefaultsKey))));
    } catch (const DecodingError&) {
        ports_.perAppStyleDefaults.set({});
        ports_.styleOverrideDefaults.remove(kPerAppDefaultsKey);
    }
    try {
        ports_.languageStyleOverrides.set(
            normalizedLanguageStyleOverrides(decodeList<LanguageStyleOverrideDocument>(
                ports_.styleOverrideDefaults.data(kLanguageOverridesKey))));
    } catch (const DecodingError&) {
        ports_.languageStyleOverrides.set({});
        ports_.styleOverrideDefaults.remove(kLanguageOverridesKey);
    }

    const std::string storedCode =
        ports_.styleOverrideDefaults.text(kSelectedLanguageCodeKey).value_or(std::string());
    ports_.selectedStyleLanguageCode.set(
        StyleLanguageCatalog::normalizedCode(storedCode)
            .value_or(std::string(StyleLanguageCatalog::defaultCode)));
    const std::string storedMode =
        ports_.styleOverrideDefaults.text(kLanguageOverrideModeKey).value_or(std::string());
    // Text that matches no mode turns the overrides off instead of failing the restore.
    ports_.styleLanguageOverrideMode.set(
        parseEnum<StyleLanguageOverrideMode>(storedMode).value_or(StyleLanguageOverrideMode::off));

    // Cleared only after the last property is set, so that all the publications above count as
    // loading.
    isLoadingStyleOverrideRouting_ = false;
}

} // namespace murla
