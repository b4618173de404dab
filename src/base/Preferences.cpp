/*
 * Holds typed preference values in memory and, for file-backed domains, mirrors each domain in one
 * JSON file. A change is checked, applied to a copy of the map, handed to persistChange() and only
 * then adopted. Without a writer the file is written on the spot and a failure reaches the caller;
 * with one, a posted task writes the newest snapshot and failures are logged. A map's mutex_ is
 * taken before writeMutex_, and the posted task takes writeMutex_ alone. Domains are created on
 * first request, and a file that cannot be loaded can be replaced by a fresh domain.
 */
#include "base/Preferences.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>

namespace murla {

namespace {

// A domain file:
//     {"values": {"murla.dictation.language": {"text": "en"}, ...}, "version": 1}
// Each value is an object with one member named after its kind, so that a kind survives even
// where JSON cannot tell it apart (3.0 as a double, "42" as a text, dates and data as strings).
constexpr std::int64_t kFileVersion = 1;

// Dates keep their fraction of a second: a value read back must equal the one stored.
std::string formatDate(Timestamp time) {
    std::string text = formatIso8601(time);
    // Rounding down rather than toward zero keeps the fraction non-negative for times before 1970
    // too.
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole).count();
    if (nanos != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        std::string digits(fraction);
        // Half a second gives ".500000000", which is cut to ".5". The loop stops before the dot
        // because a non-zero fraction has a non-zero digit.
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text.insert(text.size() - 1, digits); // before the "Z"
    }
    return text;
}

// Wraps the payload in an object whose one member is the kind's name. Arrays and maps call this
// again for each element, so nested values carry their kinds too: a list holding "en" becomes
// {"array": [{"text": "en"}]} if the kinds are named as in the code.
OrderedJson encodeValue(const PreferenceValue& value) {
    const std::string kind(rawValue(value.kind()));
    OrderedJson payload = std::visit(
        [](const auto& stored) -> OrderedJson {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, Bytes>) {
                return crypto::base64Encode(stored);
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                return formatDate(stored);
            } else if constexpr (std::is_same_v<T, PreferenceArray>) {
                OrderedJson array = OrderedJson::array();
                for (const auto& element : stored) {
                    array.push_back(encodeValue(element));
                }
                return array;
            } else if constexpr (std::is_same_v<T, PreferenceMap>) {
                OrderedJson object = OrderedJson::object();
                for (const auto& [key, element] : stored) {
                    object[key] = encodeValue(element);
                }
                return object;
            } else {
                // Flags, integers, doubles and texts have a direct JSON form; the kind in the
                // wrapper tells them apart on reading.
                return stored;
            }
        },
        value.storage());
    OrderedJson wrapper = OrderedJson::object();
    wrapper[kind] = std::move(payload);
    return wrapper;
}

// The reverse of encodeValue(): the single member's name selects how its payload is read. Anything
// other than exactly one member is refused, since the kind would be ambiguous or absent.
PreferenceValue decodeValue(const JsonReader& reader) {
    reader.expectObject();
    if (reader.value().size() != 1) {
        reader.fail("expected one member naming the kind");
    }
    const std::string kindName = reader.value().begin().key();
    const auto kind = parseEnum<PreferenceKind>(kindName);
    if (!kind) {
        reader.fail("unknown kind");
    }
    const JsonReader payload = reader.at(kindName);
    switch (*kind) {
    case PreferenceKind::flag:
        return payload.asBool();
    case PreferenceKind::integer:
        return payload.asInt64();
    case PreferenceKind::real:
        return payload.asDouble();
    case PreferenceKind::text:
        return payload.asString();
    case PreferenceKind::data:
        if (auto bytes = crypto::base64Decode(payload.asString())) {
            return std::move(*bytes);
        }
        payload.fail("expected Base64");
    case PreferenceKind::date:
        return payload.asIso8601Tolerant();
    case PreferenceKind::array: {
        PreferenceArray array;
        for (const auto& element : payload.asArray()) {
            array.push_back(decodeValue(element));
        }
        return array;
    }
    case PreferenceKind::map: {
        payload.expectObject();
        PreferenceMap map;
        for (const auto& [key, element] : payload.value().items()) {
            // The path grows with each level, so an error inside a nested map names the element at
            // fault.
            map.emplace(key, decodeValue(JsonReader(element, payload.path() + "." + key)));
        }
        return map;
    }
    }
    reader.fail("unknown kind");
}

// Accepts just the one known version and checks it before looking at the values. One bad value
// rejects the whole domain; no partial map is returned.
PreferenceMap decodeDomain(std::string_view text) {
    const OrderedJson document = parseJson(text);
    const JsonReader root(document);
    root.expectObject();
    if (root.requireInt64("version") != kFileVersion) {
        root.at("version").fail("unsupported version");
    }
    const JsonReader values = root.at("values");
    values.expectObject();
    PreferenceMap decoded;
    for (const auto& [key, element] : values.value().items()) {
        decoded.emplace(key, decodeValue(JsonReader(element, "values." + key)));
    }
    return decoded;
}

std::string encodeDomain(const PreferenceMap& values) {
    OrderedJson encoded = OrderedJson::object();
    for (const auto& [key, value] : values) {
        encoded[key] = encodeValue(value);
    }
    OrderedJson document = OrderedJson::object();
    document["values"] = std::move(encoded);
    document["version"] = kFileVersion;
    // Sorted keys make the text depend on the contents alone, not on the order in which members
    // were added.
    return encodeJson(document, {.escapeSlash = false, .sortKeys = true, .pretty = true}) + "\n";
}

void checkText(std::string_view text, const char* what) {
    if (!unicode::isValidUtf8(text)) {
        throw std::invalid_argument(std::string("preference ") + what + " is not valid UTF-8");
    }
}

// Refuses what JSON cannot carry, descending into arrays and maps. This has to happen before a
// value is stored: with a writer the encoding runs later in a posted task, when the caller of
// set() can no longer be told.
void checkStorable(const PreferenceValue& value) {
    std::visit(
        [](const auto& stored) {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(stored)) {
                    throw std::invalid_argument("preference double is not finite");
                }
            } else if constexpr (std::is_same_v<T, std::string>) {
                checkText(stored, "text");
            } else if constexpr (std::is_same_v<T, PreferenceArray>) {
                for (const auto& element : stored) {
                    checkStorable(element);
                }
            } else if constexpr (std::is_same_v<T, PreferenceMap>) {
                for (const auto& [key, element] : stored) {
                    checkText(key, "map key");
                    checkStorable(element);
                }
            }
        },
        value.storage());
}

// The name becomes a file name inside the preferences folder, so a separator, a null character or
// a dot entry must not get through. The in-memory domains apply the same rule, so a name accepted
// there is accepted for files too.
void checkDomainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("not a preference domain name");
    }
}

const char* caseText(PreferencesError::Case errorCase) {
    switch (errorCase) {
    case PreferencesError::Case::unreadable:
        return "unreadable preferences file";
    case PreferencesError::Case::corrupt:
        return "corrupt preferences file";
    case PreferencesError::Case::writeFailed:
        return "preferences file not written";
    }
    return "preferences file error";
}

} // namespace

// ---- values and errors
// ---------------------------------------------------------------------------

PreferenceValue PreferenceValue::textList(const std::vector<std::string>& texts) {
    PreferenceArray array;
    array.reserve(texts.size());
    for (const auto& text : texts) {
        array.emplace_back(text);
    }
    return array;
}

PreferenceValue PreferenceValue::textMap(const std::map<std::string, std::string>& texts) {
    PreferenceMap map;
    for (const auto& [key, text] : texts) {
        map.emplace(key, text);
    }
    return map;
}

// The message is built from the file parameter first, because the base class is initialised before
// the path is moved into the member.
PreferencesError::PreferencesError(Case errorCase, std::filesystem::path file,
                                   const std::string& detail)
    : std::runtime_error(std::string(caseText(errorCase)) + " " + file.string() + ": " + detail),
      case_(errorCase), file_(std::move(file)) {}

// Shows the file name alone; the full path and the detail stay in what() for the log.
std::string PreferencesError::userMessage() const {
    const std::string name = file_.filename().string();
    switch (case_) {
    case Case::unreadable:
        return "The settings file \"" + name + "\" could not be read.";
    case Case::corrupt:
        return "The settings file \"" + name + "\" is damaged and was not loaded.";
    case Case::writeFailed:
        return "The setting could not be saved.";
    }
    return "The settings could not be used.";
}

// ---- Preferences
// ---------------------------------------------------------------------------------

void Preferences::set(std::string_view key, PreferenceValue value) {
    // Both checks run before store(), so a refused key or value changes neither memory nor file.
    checkText(key, "key");
    checkStorable(value);
    store(key, std::move(value));
}

// All or nothing: one element that is not a text makes the whole result none, rather than a
// shortened list. A stored empty list still comes back as an empty list.
std::optional<std::vector<std::string>> Preferences::textList(std::string_view key) const {
    const auto array = read<PreferenceArray>(key).value;
    if (!array) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.getIf<std::string>();
        if (text == nullptr) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

// Follows the same rule as textList(): a single value of another kind gives none for the whole
// map.
std::optional<std::map<std::string, std::string>> Preferences::textMap(std::string_view key) const {
    const auto map = read<PreferenceMap>(key).value;
    if (!map) {
        return std::nullopt;
    }
    std::map<std::string, std::string> texts;
    for (const auto& [name, element] : *map) {
        const auto* text = element.getIf<std::string>();
        if (text == nullptr) {
            return std::nullopt;
        }
        texts.emplace(name, *text);
    }
    return texts;
}

// ---- map-backed domains
// --------------------------------------------------------------------------

std::optional<PreferenceValue> MapPreferences::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // Copied while the lock is held, so a later change cannot alter what the caller got.
    return found->second;
}

std::vector<std::string> MapPreferences::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& entry : values_) {
        keys.push_back(entry.first);
    }
    return keys;
}

void MapPreferences::store(std::string_view key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    // The change is made on a copy, and values_ is replaced only after persistChange() returns. If
    // that throws, memory still matches the last accepted state. The lock is held throughout, so
    // changes are persisted in the order they are made.
    PreferenceMap changed = values_;
    changed.insert_or_assign(std::string(key), std::move(value));
    persistChange(key, changed);
    values_ = std::move(changed);
}

void MapPreferences::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        // Removing an absent key causes no write.
        return;
    }
    PreferenceMap changed = values_;
    // Erases by key because the iterator found above belongs to values_, not to the copy.
    changed.erase(std::string(key));
    persistChange(key, changed);
    values_ = std::move(changed);
}

namespace {

// A missing file is an empty domain, as on a first run. A failed read and undecodable contents
// become different cases, so that the user message can tell "could not be read" from "damaged".
PreferenceMap loadDomainFile(FileSystem& fileSystem, const std::filesystem::path& file) {
    if (!fileSystem.exists(file)) {
        return {};
    }
    std::string contents;
    try {
        contents = fileSystem.readFile(file);
    } catch (const std::system_error& error) {
        throw PreferencesError(PreferencesError::Case::unreadable, file, error.what());
    }
    try {
        return decodeDomain(contents);
    } catch (const DecodingError& error) {
        throw PreferencesError(PreferencesError::Case::corrupt, file, error.what());
    }
}

} // namespace

// The base class is initialised first and reads the file through the parameter, before the path is
// moved into file_. If loading throws, no object exists and the cleanup of leftover temporary
// files is not reached.
FilePreferences::FilePreferences(FileSystem& fileSystem, std::filesystem::path file,
                                 SerialWriter* writer, Logger* logger)
    : MapPreferences(loadDomainFile(fileSystem, file)), fileSystem_(fileSystem),
      file_(std::move(file)), writer_(writer), logger_(logger) {
    fileSystem_.removeAbandonedTemps(file_);
}

// Creates the folder for the owner alone (0700) and the file readable and writable by the owner
// alone (0600). System errors from either step become writeFailed.
void FilePreferences::persist(const PreferenceMap& values) {
    try {
        fileSystem_.createDirectories(file_.parent_path(), 0700);
        fileSystem_.writeAtomic(file_, encodeDomain(values), 0600);
    } catch (const std::system_error& error) {
        throw PreferencesError(PreferencesError::Case::writeFailed, file_, error.what());
    }
}

// Runs with the map's mutex_ held. Without a writer a failed write throws from here and cancels
// the change; with one the change is accepted at once and the key is noted until a write has taken
// it.
void FilePreferences::persistChange(std::string_view key, const PreferenceMap& values) {
    if (writer_ == nullptr) {
        persist(values);
        return;
    }
    std::lock_guard lock(writeMutex_);
    latest_ = values;
    unsavedKeys_.emplace(key);
    queueWriteLocked();
}

// The caller holds writeMutex_, which guards the flag, the snapshot and the unsaved keys. The task
// captures this object, so the object must outlive the queued write.
void FilePreferences::queueWriteLocked() {
    if (writeQueued_) {
        return; // that write takes this change too
    }
    writeQueued_ = true;
    writer_->post([this] { writeQueued(); });
}

// Queues another write only if keys are still unsaved, whether from a failed write or from one not
// yet run; in the second case the flag prevents a duplicate.
void FilePreferences::retryFailedWrite() {
    if (writer_ == nullptr) {
        return;
    }
    std::lock_guard lock(writeMutex_);
    if (!unsavedKeys_.empty()) {
        queueWriteLocked();
    }
}

// Runs as the posted task. Changes to three keys before it starts lead to one write of the latest
// snapshot with all three keys taken together.
void FilePreferences::writeQueued() {
    PreferenceMap values;
    std::set<std::string> keys;
    {
        std::lock_guard lock(writeMutex_);
        // Cleared together with taking the snapshot, under one lock: a change that arrives during
        // the write below then queues a write of its own instead of relying on this one.
        writeQueued_ = false;
        values = latest_;
        keys = std::move(unsavedKeys_);
        // A moved-from set has unspecified contents, so it is emptied explicitly.
        unsavedKeys_.clear();
    }
    try {
        persist(values);
    } catch (const PreferencesError& error) {
        {
            std::lock_guard lock(writeMutex_);
            // Merged rather than assigned, because new keys may have been added during the write.
            // The values need no restoring, as latest_ still holds the newest ones; the next
            // change or retryFailedWrite() queues them again.
            unsavedKeys_.insert(keys.begin(), keys.end());
        }
        if (logger_ != nullptr) {
            // The values may be personal (dictionary terms, application names): only keys.
            for (const auto& key : keys) {
                logger_->error(LogCategory::lifecycle, "Murla could not save preference " + key);
            }
            logger_->error(LogCategory::lifecycle, error.what());
        }
    }
}

// ---- domains
// -------------------------------------------------------------------------------------

Preferences& InMemoryPreferenceDomains::domain(std::string_view name) {
    checkDomainName(name);
    // Covers both lookup and creation, so two threads asking for the same new name get the same
    // domain.
    std::lock_guard lock(mutex_);
    auto found = domains_.find(name);
    if (found == domains_.end()) {
        found = domains_.emplace(std::string(name), std::make_unique<InMemoryPreferences>()).first;
    }
    return *found->second;
}

FilePreferenceDomains::FilePreferenceDomains(const AppPaths& paths, FileSystem& fileSystem,
                                             SerialWriter* writer, Logger& logger)
    : folder_(paths.preferencesDir()), fileSystem_(fileSystem), writer_(writer), logger_(logger) {}

FilePreferenceDomains::~FilePreferenceDomains() {
    // The queued writes point at the domains.
    if (writer_ != nullptr) {
        writer_->flush();
    }
}

// Gives failed writes another attempt before waiting. Domains that are held in memory have no file
// and are passed over by the cast. The lock is released before the wait, so other threads can
// still reach domains meanwhile.
void FilePreferenceDomains::flush() {
    if (writer_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, domain] : domains_) {
            if (auto* file = dynamic_cast<FilePreferences*>(domain.get())) {
                file->retryFailedWrite();
            }
        }
    }
    writer_->flush();
}

std::filesystem::path FilePreferenceDomains::fileFor(std::string_view name) const {
    checkDomainName(name);
    return folder_ / (std::string(name) + ".json");
}

// Loads the file on the first request for a name. If loading throws, nothing has been added to
// domains_, so a later request tries again and setAsideCorrupt() is still allowed.
Preferences& FilePreferenceDomains::domain(std::string_view name) {
    const auto file = fileFor(name);
    std::lock_guard lock(mutex_);
    auto found = domains_.find(name);
    if (found == domains_.end()) {
        found =
            domains_
                .emplace(std::string(name),
                         std::make_unique<FilePreferences>(fileSystem_, file, writer_, &logger_))
                .first;
    }
    return *found->second;
}

// Moves the domain's file out of the way so that the next domain() call finds none and starts
// empty. It refuses a domain already open, whose later writes would recreate the file from the old
// values.
std::filesystem::path FilePreferenceDomains::setAsideCorrupt(std::string_view name, Timestamp now) {
    const auto file = fileFor(name);
    std::lock_guard lock(mutex_);
    if (domains_.find(name) != domains_.end()) {
        throw std::logic_error("a domain in use is not set aside");
    }
    std::string stamp = formatIso8601(now);
    // Shortens the time in the file name: "T00:00:05Z" becomes "T000005Z".
    std::erase(stamp, ':');
    std::erase(stamp, '-');
    const std::string base = file.string() + ".corrupt-" + stamp;
    std::filesystem::path aside = base;
    // Two damaged files within one second keep both.
    for (int n = 2; fileSystem_.exists(aside); ++n) {
        aside = base + "-" + std::to_string(n);
    }
    fileSystem_.rename(file, aside);
    return aside;
}

std::string FilePreferenceDomains::StartedOver::userMessage() const {
    std::string message = error.userMessage();
    if (setAside) {
        message += " It was set aside as \"" + setAside->filename().string() +
                   "\" and Murla started with default settings.";
    } else {
        message += " Murla started with default settings and will not save them until it is "
                   "started again.";
    }
    return message + " The voice history and its recordings were kept.";
}

// Opens a domain even if its file cannot be loaded, trying three outcomes in turn: the loaded
// file, an empty file-backed domain once the old file is renamed, or an in-memory domain if the
// rename fails. The last leaves the old file untouched. Both failure cases of loading, unreadable
// and corrupt, are handled this way.
FilePreferenceDomains::Opened FilePreferenceDomains::openStartingOver(std::string_view name,
                                                                      Timestamp now) {
    try {
        return Opened{.domain = domain(name), .startedOver = std::nullopt};
    } catch (const PreferencesError& error) {
        StartedOver startedOver{.error = error, .setAside = std::nullopt};
        try {
            startedOver.setAside = setAsideCorrupt(name, now);
        } catch (const std::system_error&) {
            // The file stays where it is, unread and unchanged; the run goes on in memory.
        }
        Preferences* fresh = nullptr;
        if (startedOver.setAside) {
            // domain() takes mutex_ itself, so it is called without the lock.
            fresh = &domain(name);
        } else {
            std::lock_guard lock(mutex_);
            // Registered under the same name, so later domain() calls return this one instead of
            // trying the file again.
            auto& inMemory = domains_[std::string(name)];
            inMemory = std::make_unique<InMemoryPreferences>();
            fresh = inMemory.get();
        }
        // Records when the fresh start happened. A direct write can fail here, and that is logged
        // rather than thrown, since the domain is usable without the entry.
        try {
            fresh->set(kStartedOverAtKey, now);
        } catch (const PreferencesError& failed) {
            logger_.error(LogCategory::lifecycle, failed.what());
        }
        return Opened{.domain = *fresh, .startedOver = std::move(startedOver)};
    }
}

} // namespace murla
