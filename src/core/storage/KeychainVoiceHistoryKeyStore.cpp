/*
 * Fetches the key from the secret store, or makes and stores one when the lookup comes back empty.
 * loadOrCreateKey looks once without the lock, so a call that finds the key never touches the lock
 * file; otherwise it locks, looks again, draws random bytes and adds the item. Secret store, lock
 * and random source failures surface as VoiceHistoryKeyError, with lock failures sharing the
 * secretStore case.
 */
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"

#include "base/Crypto.hpp"
#include "base/FileLock.hpp"

namespace murla {

namespace {

constexpr std::string_view kItemLabel = "Murla voice history key";

} // namespace

VoiceHistoryKeyError::VoiceHistoryKeyError(Case errorCase, std::string message)
    : case_(errorCase), message_(std::move(message)) {}

VoiceHistoryKeyError VoiceHistoryKeyError::randomFailed(int status) {
    VoiceHistoryKeyError error(Case::randomFailed,
                               "Could not generate voice history encryption key (status " +
                                   std::to_string(status) + ").");
    error.status_ = status;
    return error;
}

VoiceHistoryKeyError VoiceHistoryKeyError::secretStore(const SecretStoreError& cause) {
    VoiceHistoryKeyError error(Case::secretStore,
                               "Could not access voice history encryption key (" +
                                   std::string(cause.reason()) + ").");
    // Kept beside the message so that callers can tell the store's failures apart without parsing
    // text.
    error.storeCase_ = cause.errorCase();
    return error;
}

VoiceHistoryKeyError VoiceHistoryKeyError::invalidData() {
    return VoiceHistoryKeyError(Case::invalidData,
                                "Voice history encryption key in the keyring is invalid.");
}

KeychainVoiceHistoryKeyStore::KeychainVoiceHistoryKeyStore(SecretStore& secrets,
                                                           std::filesystem::path lockFile,
                                                           RandomSource randomSource)
    : secrets_(secrets), lockFile_(std::move(lockFile)), randomSource_(std::move(randomSource)) {}

std::filesystem::path KeychainVoiceHistoryKeyStore::defaultLockFile(const AppPaths& paths) {
    return paths.dataHome / kApplicationId / "voice-history-key.lock";
}

KeychainVoiceHistoryKeyStore::RandomSource KeychainVoiceHistoryKeyStore::defaultRandomSource() {
    return [](Bytes& buffer) {
        try {
            buffer = crypto::randomBytes(buffer.size());
            return 0;
        } catch (const crypto::CryptoError&) {
            return -1;
        }
    };
}

// Only an empty optional lets loadOrCreateKey go on to create a key; a store failure or a key of
// the wrong size throws and ends the call.
std::optional<Bytes> KeychainVoiceHistoryKeyStore::lookup() {
    std::optional<Bytes> stored;
    try {
        stored = secrets_.lookup(itemKey());
    } catch (const SecretStoreError& error) {
        throw VoiceHistoryKeyError::secretStore(error);
    }
    if (stored && stored->size() != kKeySize) {
        // Left as it is: replacing it would orphan whatever it once encrypted.
        throw VoiceHistoryKeyError::invalidData();
    }
    return stored;
}

Bytes KeychainVoiceHistoryKeyStore::loadOrCreateKey() {
    if (auto key = lookup()) {
        return std::move(*key);
    }
    // Declared outside the try so that the lock is held until the function returns, covering the
    // second lookup and the add.
    std::optional<FileLock> creating;
    try {
        creating.emplace(lockFile_);
    } catch (const std::system_error& error) {
        throw VoiceHistoryKeyError::secretStore(
            SecretStoreError(SecretStoreError::Case::failed, error.what()));
    }
    // Another copy may have created the key while we waited for the lock.
    if (auto key = lookup()) {
        return std::move(*key);
    }
    // Sized beforehand because the default random source reads the buffer's size to know how many
    // bytes to draw.
    Bytes fresh(kKeySize);
    // A source that reports 0 but leaves another size counts as failed too, and is given -1 since
    // 0 would read as success.
    if (const int status = randomSource_(fresh); status != 0 || fresh.size() != kKeySize) {
        throw VoiceHistoryKeyError::randomFailed(status != 0 ? status : -1);
    }
    try {
        secrets_.add(itemKey(), fresh, kItemLabel);
    } catch (const SecretStoreError& error) {
        if (error.errorCase() != SecretStoreError::Case::duplicateItem) {
            throw VoiceHistoryKeyError::secretStore(error);
        }
        // Someone without our lock got there first: their key is the key.
        if (auto key = lookup()) {
            return std::move(*key);
        }
        // The store reported a duplicate, yet the lookup found nothing. The fresh key was not
        // stored, so returning it would let data be encrypted under a key that no later call could
        // fetch.
        throw VoiceHistoryKeyError::secretStore(error);
    }
    return fresh;
}

} // namespace murla
