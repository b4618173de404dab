#pragma once

// Preferences: the user's settings, in domains of string keys whose values keep their kind.
//
// A value is a flag, an integer, a double, a text, data (bytes), a date, an array of values or
// a map from text to values, and it reads back as the kind it was stored as: the text "42" stays
// a text and is not an integer. Typed reads tell a missing key apart from a key that holds
// another kind, because settings treat the two differently (a missing flag may mean "on", a
// stored text where a flag belongs may not).
//
//     Preferences& defaults = domains.standard();
//     defaults.set("murla.dictation.language", "en");
//     PreferenceRead<std::int64_t> days =
//     defaults.read<std::int64_t>("murla.voiceHistory.retentionDays"); if (days.hasOtherKind()) {
//     ... }
//
// FilePreferenceDomains keeps one JSON file per domain under AppPaths::preferencesDir(). Every
// change rewrites its domain's file atomically. Without a SerialWriter that happens before the
// change becomes visible, so a failed write changes nothing. With one (the program's case) the
// change is visible at once and the file is written on the writer's thread, in order, the latest
// state of a domain only once however many changes came meanwhile; a failed write is logged with
// the keys it did not save, the change stays for the run, and the next write (or flush()) tries
// again. A domain file that cannot be read or decoded is reported (PreferencesError)
// and left as it is, never replaced by an empty domain; setAsideCorrupt() moves it away when the
// caller decides to start over, and openStartingOver() does both at once for the start of the
// program. InMemoryPreferenceDomains is the stand-in for tests.
//
// Every domain is safe to use from several threads.

#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/FileSystem.hpp"
#include "base/Logger.hpp"
#include "base/SerialWriter.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murla {

enum class PreferenceKind { flag, integer, real, text, data, date, array, map };

template <> struct EnumTable<PreferenceKind> {
    static constexpr std::array entries{
        EnumEntry{PreferenceKind::flag, "flag"},   EnumEntry{PreferenceKind::integer, "integer"},
        EnumEntry{PreferenceKind::real, "double"}, EnumEntry{PreferenceKind::text, "text"},
        EnumEntry{PreferenceKind::data, "data"},   EnumEntry{PreferenceKind::date, "date"},
        EnumEntry{PreferenceKind::array, "array"}, EnumEntry{PreferenceKind::map, "map"},
    };
};

class PreferenceValue;
using PreferenceArray = std::vector<PreferenceValue>;
using PreferenceMap = std::map<std::string, PreferenceValue, std::less<>>;

class PreferenceValue {
public:
    // The alternatives in the order of PreferenceKind.
    using Storage = std::variant<bool, std::int64_t, double, std::string, Bytes, Timestamp,
                                 PreferenceArray, PreferenceMap>;

    PreferenceValue(bool flag) : storage_(flag) {}
    PreferenceValue(int integer) : storage_(std::int64_t{integer}) {}
    PreferenceValue(std::int64_t integer) : storage_(integer) {}
    PreferenceValue(double real) : storage_(real) {}
    PreferenceValue(std::string text) : storage_(std::move(text)) {}
    PreferenceValue(std::string_view text) : storage_(std::string(text)) {}
    PreferenceValue(const char* text) : storage_(std::string(text)) {}
    PreferenceValue(Bytes data) : storage_(std::move(data)) {}
    PreferenceValue(Timestamp date) : storage_(date) {}
    PreferenceValue(PreferenceArray array) : storage_(std::move(array)) {}
    PreferenceValue(PreferenceMap map) : storage_(std::move(map)) {}

    static PreferenceValue textList(const std::vector<std::string>& texts);
    static PreferenceValue textMap(const std::map<std::string, std::string>& texts);

    PreferenceKind kind() const { return static_cast<PreferenceKind>(storage_.index()); }
    const Storage& storage() const { return storage_; }
    template <class T> const T* getIf() const { return std::get_if<T>(&storage_); }

    bool operator==(const PreferenceValue&) const = default;

private:
    Storage storage_;
};

// A typed read: the value when the key holds that kind, and otherwise whether the key is missing
// or holds another kind.
template <class T> struct PreferenceRead {
    std::optional<T> value;
    std::optional<PreferenceKind> storedKind; // nothing when the key is missing

    bool isMissing() const { return !storedKind; }
    bool hasOtherKind() const { return storedKind && !value; }
    T valueOr(T fallback) const { return value ? *value : std::move(fallback); }
};

class PreferencesError : public std::runtime_error {
public:
    enum class Case { unreadable, corrupt, writeFailed };

    // `detail` is for logs: it names what went wrong, never a stored value.
    PreferencesError(Case errorCase, std::filesystem::path file, const std::string& detail);

    Case errorCase() const { return case_; }
    const std::filesystem::path& file() const { return file_; }
    std::string userMessage() const;

private:
    Case case_;
    std::filesystem::path file_;
};

// One domain.
class Preferences {
public:
    virtual ~Preferences() = default;

    // The stored value, or nothing when the key is missing.
    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
    // Stores the value. A double that is not finite or a text that is not valid UTF-8 (also
    // inside arrays and maps, keys included) is refused with std::invalid_argument.
    void set(std::string_view key, PreferenceValue value);
    // Removing a missing key does nothing.
    virtual void remove(std::string_view key) = 0;
    // Every key, sorted.
    virtual std::vector<std::string> keys() const = 0;

    bool contains(std::string_view key) const { return value(key).has_value(); }

    // T is one of the alternatives of PreferenceValue::Storage.
    template <class T> PreferenceRead<T> read(std::string_view key) const {
        PreferenceRead<T> result;
        if (auto stored = value(key)) {
            result.storedKind = stored->kind();
            if (const T* typed = stored->getIf<T>()) {
                result.value = *typed;
            }
        }
        return result;
    }

    // The readers settings use most. A flag or integer that is missing or of another kind reads
    // as off or 0; every other kind reads as absent.
    bool flag(std::string_view key) const { return read<bool>(key).valueOr(false); }
    std::int64_t integer(std::string_view key) const { return read<std::int64_t>(key).valueOr(0); }
    std::optional<double> real(std::string_view key) const { return read<double>(key).value; }
    std::optional<std::string> text(std::string_view key) const {
        return read<std::string>(key).value;
    }
    std::optional<Bytes> data(std::string_view key) const { return read<Bytes>(key).value; }
    std::optional<Timestamp> date(std::string_view key) const { return read<Timestamp>(key).value; }
    // An array whose elements are all texts; any other element makes it absent.
    std::optional<std::vector<std::string>> textList(std::string_view key) const;
    // A map whose values are all texts; any other value makes it absent.
    std::optional<std::map<std::string, std::string>> textMap(std::string_view key) const;

protected:
    virtual void store(std::string_view key, PreferenceValue value) = 0;
};

// A domain held in a map. A change is handed to persist() first and becomes visible only when
// that returns, so a failure there leaves the domain as it was.
class MapPreferences : public Preferences {
public:
    std::optional<PreferenceValue> value(std::string_view key) const final;
    void remove(std::string_view key) final;
    std::vector<std::string> keys() const final;

protected:
    MapPreferences() = default;
    explicit MapPreferences(PreferenceMap values) : values_(std::move(values)) {}
    virtual void persist(const PreferenceMap& values) = 0;
    // The change of `key` that leads to `values`; persists them unless a domain says otherwise.
    virtual void persistChange(std::string_view key, const PreferenceMap& values) {
        (void)key;
        persist(values);
    }

private:
    void store(std::string_view key, PreferenceValue value) final;

    mutable std::mutex mutex_;
    PreferenceMap values_;
};

class InMemoryPreferences final : public MapPreferences {
private:
    void persist(const PreferenceMap&) override {}
};

// A domain kept in one JSON file. Without a writer, set() and remove() throw PreferencesError
// (writeFailed) when the file cannot be written, and then nothing changes; with one, they queue
// the write and never fail for the file's sake.
class FilePreferences final : public MapPreferences {
public:
    // Loads the file: a missing file is an empty domain; one that cannot be read or decoded
    // throws PreferencesError and is left untouched. `writer` and `logger` outlive the domain.
    FilePreferences(FileSystem& fileSystem, std::filesystem::path file,
                    SerialWriter* writer = nullptr, Logger* logger = nullptr);

    const std::filesystem::path& file() const { return file_; }

    // Queues the latest state again when the last write of it failed.
    void retryFailedWrite();

private:
    void persist(const PreferenceMap& values) override;
    void persistChange(std::string_view key, const PreferenceMap& values) override;
    void queueWriteLocked();
    void writeQueued();

    FileSystem& fileSystem_;
    std::filesystem::path file_;
    SerialWriter* writer_;
    Logger* logger_;

    std::mutex writeMutex_;
    PreferenceMap latest_;
    // Keys changed since the file last took the domain.
    std::set<std::string> unsavedKeys_;
    bool writeQueued_ = false;
};

// The domain that holds every key without a domain of its own.
inline constexpr std::string_view kStandardPreferencesDomain = kApplicationId;

// A date that openStartingOver() stores in a domain it started over, and that stays there: every
// key the user had set before is gone, so from then on a missing key tells nothing of what the
// user chose, and nothing may be deleted because of the default it reads as.
inline constexpr std::string_view kStartedOverAtKey = "murla.preferences.startedOverAt";

class PreferenceDomains {
public:
    virtual ~PreferenceDomains() = default;
    // The domain with this name, created empty when new; the same object for the same name.
    // A name is a single file-name component: empty names, "." , ".." and names with "/" or NUL
    // are refused with std::invalid_argument.
    virtual Preferences& domain(std::string_view name) = 0;
    Preferences& standard() { return domain(kStandardPreferencesDomain); }
};

class InMemoryPreferenceDomains final : public PreferenceDomains {
public:
    Preferences& domain(std::string_view name) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<InMemoryPreferences>, std::less<>> domains_;
};

class FilePreferenceDomains final : public PreferenceDomains {
public:
    // With a writer, every domain writes its file there and logs its failures to `logger`; the
    // writer must outlive the domains.
    explicit FilePreferenceDomains(const AppPaths& paths,
                                   FileSystem& fileSystem = RealFileSystem::shared(),
                                   SerialWriter* writer = nullptr,
                                   Logger& logger = SystemLogger::shared());
    ~FilePreferenceDomains();
    FilePreferenceDomains(const FilePreferenceDomains&) = delete;
    FilePreferenceDomains& operator=(const FilePreferenceDomains&) = delete;

    // Returns once every change made so far is written (a write that failed is tried once more).
    void flush();

    // Throws PreferencesError when the domain's file cannot be read or decoded; a later call
    // tries again.
    Preferences& domain(std::string_view name) override;
    // "<preferences folder>/<name>.json"
    std::filesystem::path fileFor(std::string_view name) const;
    // Moves an unusable domain file aside, to "<name>.json.corrupt-<UTC time of `now`>" (with
    // "-2" and so on after it when that is taken), so that the domain starts empty; returns where
    // the file went. Throws std::system_error when the file cannot be moved.
    std::filesystem::path setAsideCorrupt(std::string_view name, Timestamp now);

    // What openStartingOver() did with a domain file it could not use.
    struct StartedOver {
        PreferencesError error;
        // Where the file went; nothing when it could not be moved either, and then the domain
        // lives in memory only for the rest of the run, so that the file stays as it was.
        std::optional<std::filesystem::path> setAside;
        // One sentence for the user; it names files, never folders.
        std::string userMessage() const;
    };
    struct Opened {
        Preferences& domain;
        std::optional<StartedOver> startedOver;
    };
    // The domain, never failing: a file that cannot be read or decoded is set aside and the
    // domain starts empty but for kStartedOverAtKey.
    Opened openStartingOver(std::string_view name, Timestamp now);

private:
    std::filesystem::path folder_;
    FileSystem& fileSystem_;
    SerialWriter* writer_;
    Logger& logger_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<MapPreferences>, std::less<>> domains_;
};

} // namespace murla
