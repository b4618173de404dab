/*
 * Keeps one small JSON entry per owner in the preferences. An owner's provider and subject are
 * hashed into a storage id, keyFor puts the prefix in front, and load, save and clear all use that
 * key, so they meet at the same entry. Decoding goes through the entry's three-argument
 * constructor, which keeps negative revisions out.
 */
#include "core/account/AccountSettingsCache.hpp"

#include "base/Bytes.hpp"
#include "base/JsonCoding.hpp"
#include "core/account/OwnerStorageID.hpp"

#include <algorithm>

namespace murla {

namespace {

// Goes into the hash of both kinds of owner. Changing it changes their ids, and entries saved
// before would no longer be found.
constexpr std::string_view kSettingsOwnerNamespace = "murla.account-settings-owner.v1";

// -3 becomes 0, 7 stays 7, and no revision stays none, because none means something other than
// revision 0.
std::optional<std::int64_t> clampedRevision(std::optional<std::int64_t> revision) {
    if (revision) {
        return std::max<std::int64_t>(*revision, 0);
    }
    return std::nullopt;
}

} // namespace

// Built on first use, which C++ makes thread-safe, and valid until the process exits. The "local"
// kind sets its hash input apart from that of signed-in accounts.
const AccountSettingsOwnerScope& AccountSettingsOwnerScope::local() {
    static const AccountSettingsOwnerScope scope(
        hashedOwnerID(kSettingsOwnerNamespace, "local", std::nullopt, "this-installation"));
    return scope;
}

// An account finds its entry again only if it is passed with the same provider and subject as
// before.
AccountSettingsOwnerScope
AccountSettingsOwnerScope::authenticated(const std::optional<std::string>& provider,
                                         std::string_view subject) {
    return AccountSettingsOwnerScope(
        hashedOwnerID(kSettingsOwnerNamespace, "authenticated", provider, subject));
}

// Takes the string as it is, with no hashing or format check. It must already be a storage id,
// since keyFor would put a raw account name into the key in plain form.
AccountSettingsOwnerScope AccountSettingsOwnerScope::fromStorageID(std::string storageID) {
    return AccountSettingsOwnerScope(std::move(storageID));
}

OrderedJson toJson(const AccountSettingsOwnerScope& scope) {
    OrderedJson json = OrderedJson::object();
    json["storageID"] = scope.storageID();
    return json;
}

void fromJson(const JsonReader& reader, AccountSettingsOwnerScope& scope) {
    scope = AccountSettingsOwnerScope::fromStorageID(reader.requireString("storageID"));
}

// Inside the parentheses the names mean the parameters, outside them the members. The members are
// public, so a later direct assignment to revision is not clamped.
AccountSettingsCacheEntry::AccountSettingsCacheEntry(DictationPostProcessingMode mode,
                                                     std::optional<std::int64_t> revision,
                                                     bool needsSync)
    : postProcessingMode(mode), revision(clampedRevision(revision)), needsSync(needsSync) {}

OrderedJson toJson(const AccountSettingsCacheEntry& entry) {
    OrderedJson json = OrderedJson::object();
    json["postProcessingMode"] = jsonEnum(entry.postProcessingMode);
    putOptional(json, "revision", entry.revision);
    json["needsSync"] = entry.needsSync;
    return json;
}

// The entry is built completely before it is assigned, so a read that throws leaves the old value
// untouched.
void fromJson(const JsonReader& reader, AccountSettingsCacheEntry& entry) {
    entry = AccountSettingsCacheEntry(
        reader.requireEnum<DictationPostProcessingMode>("postProcessingMode"),
        reader.optionalInt64("revision"), reader.optionalBool("needsSync").value_or(false));
}

// Only a reference is kept, so the preferences object must outlive this cache.
UserDefaultsAccountSettingsCache::UserDefaultsAccountSettingsCache(Preferences& defaults,
                                                                   std::string keyPrefix)
    : defaults_(defaults), keyPrefix_(std::move(keyPrefix)) {}

// With the default prefix and the storage id "abc" the key is "murla.account-settings.v1.abc".
std::string UserDefaultsAccountSettingsCache::keyFor(const AccountSettingsOwnerScope& owner) const {
    return keyPrefix_ + "." + owner.storageID();
}

std::optional<AccountSettingsCacheEntry>
UserDefaultsAccountSettingsCache::load(const AccountSettingsOwnerScope& owner) const {
    const std::optional<Bytes> stored = defaults_.data(keyFor(owner));
    if (!stored) {
        return std::nullopt;
    }
    try {
        return decodeJson<AccountSettingsCacheEntry>(toString(*stored));
    } catch (const DecodingError&) {
        // Left in place: the next save or clear of this owner replaces it.
        return std::nullopt;
    }
}

void UserDefaultsAccountSettingsCache::save(const AccountSettingsCacheEntry& entry,
                                            const AccountSettingsOwnerScope& owner) {
    // Encoding is inside the try as well, so a failure there is also silent. A caller that must
    // know whether the entry was stored has to load it again.
    try {
        defaults_.set(keyFor(owner), toBytes(encodeJson(toJson(entry))));
    } catch (const std::exception&) {
        // Not reported: the previous value stays in place.
    }
}

void UserDefaultsAccountSettingsCache::clear(const AccountSettingsOwnerScope& owner) {
    try {
        defaults_.remove(keyFor(owner));
    } catch (const std::exception&) {
        // Not reported: a domain that cannot be written keeps the entry.
    }
}

} // namespace murla
