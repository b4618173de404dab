#pragma once

// A local copy of the account's dictation setting per owner: this installation while nobody is
// signed in, or one signed-in account. The account-settings synchronisation keeps a locally
// changed mode here, marked as not yet synchronised, until the server has accepted it.
//
// Entries live in a preferences domain as data (the UTF-8 bytes of the entry's JSON) under
// "<prefix>.<storage id>"; the storage id is a hash of the owner, never the account's identity.

#include "base/JsonFwd.hpp"
#include "base/Preferences.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

inline constexpr std::string_view kAccountSettingsCacheKeyPrefix = "murla.account-settings.v1";

class AccountSettingsOwnerScope {
public:
    AccountSettingsOwnerScope() = default;

    // This installation while signed out; computed once per process.
    static const AccountSettingsOwnerScope& local();
    static AccountSettingsOwnerScope authenticated(const std::optional<std::string>& provider,
                                                   std::string_view subject);
    // Wraps an id read back from storage.
    static AccountSettingsOwnerScope fromStorageID(std::string storageID);

    const std::string& storageID() const { return storageID_; }
    bool operator==(const AccountSettingsOwnerScope&) const = default;

private:
    explicit AccountSettingsOwnerScope(std::string storageID) : storageID_(std::move(storageID)) {}
    std::string storageID_;
};

OrderedJson toJson(const AccountSettingsOwnerScope& scope);
void fromJson(const JsonReader& reader, AccountSettingsOwnerScope& scope);

struct AccountSettingsCacheEntry {
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::fix;
    // The last server revision this setting is known to match; none before the first contact
    // and for the local owner.
    std::optional<std::int64_t> revision{};
    // Changed here and not yet accepted by the server.
    bool needsSync = false;

    AccountSettingsCacheEntry() = default;
    // A negative revision is stored as 0.
    AccountSettingsCacheEntry(DictationPostProcessingMode mode,
                              std::optional<std::int64_t> revision, bool needsSync);

    bool operator==(const AccountSettingsCacheEntry&) const = default;
};

OrderedJson toJson(const AccountSettingsCacheEntry& entry);
// A negative revision reads as 0; a missing or null "needsSync" as false.
void fromJson(const JsonReader& reader, AccountSettingsCacheEntry& entry);

// Reports nothing to its caller: an entry that cannot be read or decoded is no entry, and one
// that cannot be written leaves the previous value in place.
class UserDefaultsAccountSettingsCache final {
public:
    UserDefaultsAccountSettingsCache(
        Preferences& defaults, std::string keyPrefix = std::string(kAccountSettingsCacheKeyPrefix));

    std::optional<AccountSettingsCacheEntry> load(const AccountSettingsOwnerScope& owner) const;
    void save(const AccountSettingsCacheEntry& entry, const AccountSettingsOwnerScope& owner);
    void clear(const AccountSettingsOwnerScope& owner);

    std::string keyFor(const AccountSettingsOwnerScope& owner) const;

private:
    Preferences& defaults_;
    std::string keyPrefix_;
};

} // namespace murla
